// The receiver's SDP file write at a hand-over, timed on the node thread's
// terms: replace_file (a new file beside the old one, fsynced, renamed over
// it, the directory fsynced), the writer the receiver uses, for transport
// files of 1 KiB (the usual size), 2 KiB, 64 KiB and 1 MiB (the largest a
// PATCH body can carry). Beside it, as the reference, the same write and
// rename without the two fsyncs. Prints the median, 90th and 99th percentile
// and the largest time of each, in milliseconds.
//
//   bench/sdp_file_write_bench [DIRECTORY [RUNS]]
//
// DIRECTORY (default /var/tmp) should lie on the file system of /var, where
// the receiver writes "/var/rx-<resource id>.sdp"; the bench's own file
// there is removed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "util/file_util.h"

namespace {

// The reference: the same bytes written beside the file and renamed over it,
// with nothing synced.
bool writeAndRename(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp-reference";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written && rename(temporary.c_str(), path.c_str()) == 0;
}

void report(const char* what, size_t bytes, std::vector<double> milliseconds) {
    std::sort(milliseconds.begin(), milliseconds.end());
    auto at = [&](double fraction) {
        return milliseconds[std::min(milliseconds.size() - 1, static_cast<size_t>(fraction * milliseconds.size()))];
    };
    std::printf("%-16s %8zu B  median %7.3f  p90 %7.3f  p99 %7.3f  max %7.3f ms\n", what, bytes, at(0.5), at(0.9),
                at(0.99), milliseconds.back());
}

std::vector<double> timed(int runs, const std::function<bool()>& write) {
    std::vector<double> milliseconds;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (!write()) {
            std::perror("write");
            std::exit(1);
        }
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return milliseconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string directory = argc > 1 ? argv[1] : "/var/tmp";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    const std::string path = directory + "/rx-sdp-file-write-bench.sdp";
    for (size_t bytes : {size_t{1} << 10, size_t{2} << 10, size_t{64} << 10, size_t{1} << 20}) {
        const std::string text(bytes, 'a');
        report("replace_file", bytes,
               timed(runs, [&] { return vantrel::nmos::replace_file(path.c_str(), text.data(), text.size()); }));
        report("without fsync", bytes, timed(runs, [&] { return writeAndRename(path, text); }));
    }
    unlink(path.c_str());
    return 0;
}
