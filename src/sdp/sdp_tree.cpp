// A cJSON builder for the SDP grammar. Keys are the grammar's literals,
// linked as constant strings (never copied); members are kept in the order of
// their names, as in the JSON text of the parser's value.
#include "sdp/sdp_tree_internal.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <cjson/cJSON.h>
#include <sdptransform/sdp_grammar.h>

namespace vantrel {
namespace nmos {

namespace {

// A text of the description that is not UTF-8.
struct NotUtf8 {};

// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past
// U+10FFFF, no sequence cut short.
bool isUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time, the common case.
        while (size - i >= 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= size) break;
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (size - i < length) return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

struct TreeDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};

cJSON* made(cJSON* item) {
    if (!item) throw std::bad_alloc();
    return item;
}

struct CJsonBuilder {
    using Node = std::unique_ptr<cJSON, TreeDeleter>;
    using Ref = cJSON*;

    Node object() { return Node(made(cJSON_CreateObject())); }
    Ref ref(Node& node) { return node.get(); }
    Node copy(const Node& node) { return Node(made(cJSON_Duplicate(node.get(), true))); }

    void set(Ref object, const char* key, Node value) { link(object, key, value.release()); }

    void setText(Ref object, const char* key, std::string_view text) {
        if (!isUtf8(text)) throw NotUtf8();
        Node item(made(cJSON_CreateNull()));
        auto* copy = static_cast<char*>(cJSON_malloc(text.size() + 1));
        if (!copy) throw std::bad_alloc();
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        item->type = cJSON_String;
        item->valuestring = copy;
        link(object, key, item.release());
    }

    void setNumber(Ref object, const char* key, uint64_t number) {
        link(object, key, made(cJSON_CreateNumber(static_cast<double>(number))));
    }

    Ref append(Ref object, const char* key, Node value) {
        cJSON* array = member(object, key);
        if (!cJSON_IsArray(array)) {
            array = made(cJSON_CreateArray());
            link(object, key, array);
        }
        cJSON* element = value.release();
        cJSON_AddItemToArray(array, element);  // cannot fail for two valid items
        return element;
    }

private:
    static cJSON* member(cJSON* object, const char* key) {
        for (cJSON* child = object->child; child; child = child->next)
            if (std::strcmp(child->string, key) == 0) return child;
        return nullptr;
    }

    // Makes `item` (owned from here on) the member `key` of `object`: in place
    // of one of that name, or before the first whose name sorts after it.
    static void link(cJSON* object, const char* key, cJSON* item) {
        item->string = const_cast<char*>(key);
        item->type |= cJSON_StringIsConst;
        cJSON* at = object->child;
        while (at) {
            const int order = std::strcmp(at->string, key);
            if (order == 0) {
                cJSON_ReplaceItemViaPointer(object, at, item);  // frees the old member
                return;
            }
            if (order > 0) break;
            at = at->next;
        }
        if (!at) {
            cJSON_AddItemToArray(object, item);  // appends, keeping the name
            return;
        }
        item->next = at;
        item->prev = at->prev;
        if (at == object->child)
            object->child = item;
        else
            at->prev->next = item;
        at->prev = item;
    }
};

}  // namespace

cJSON* sdpTree(std::string_view text) {
    CJsonBuilder builder;
    try {
        return sdptransform::parseWith(text, builder).release();
    } catch (const NotUtf8&) {
        return nullptr;
    }
}

}  // namespace nmos
}  // namespace vantrel
