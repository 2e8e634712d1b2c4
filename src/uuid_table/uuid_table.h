// Stable UUIDs for the resources, keyed by their configuration names.
//
// Random mode keeps the table in a JSON file (name -> lower-case UUID text);
// deterministic mode derives each UUID from the name and a MAC address and
// needs no file. Used on the host's thread during set-up and on the node
// thread at start; no lock.
#pragma once

#include <cstdint>
#include <string>

struct UuidTableState;

class UuidTable {
public:
    // Random mode: reads the table file. A missing file gives an empty table; a
    // file that is present but cannot be read (a directory, say), is not JSON or
    // has the wrong shape (not an object, a member that is not a UUID text) is
    // refused: the table is then unusable (valid() false) so that no UUID is
    // silently renewed.
    explicit UuidTable(const char* filePath);
    // Deterministic mode: six MAC bytes.
    explicit UuidTable(const uint8_t mac[6]);
    ~UuidTable();
    UuidTable(const UuidTable&) = delete;
    UuidTable& operator=(const UuidTable&) = delete;

    bool valid() const;
    // The stored UUID text, or null. Texts live as long as the table.
    const char* get(const char* name) const;
    // The stored UUID, or a new one; null when none can be issued (an unusable
    // table, or a deterministic UUID already issued for another name).
    const char* createOrGet(const char* name);
    bool usesDeterministicUuids() const;
    // Writes the table when it changed. False when the write failed; the table
    // then stays marked as changed and the old file is left untouched.
    bool persistIfChanged();

private:
    UuidTableState* state;
};
