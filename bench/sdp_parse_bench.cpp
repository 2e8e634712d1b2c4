// SDP parse time against the size of the text: ST 2110 files of 1 KiB,
// 64 KiB and 1 MiB (many media sections, the shape of a large transport
// file) and the same sizes as one long format-parameter line. A linear
// parser shows the same time per byte at every size.
//
//   bench/sdp_parse_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include <sdptransform/sdptransform.h>

#include "vantrel/nmos/sdp.h"

namespace {

const char* const kHeader = "v=0\r\no=- 1443716955 1443716955 IN IP4 192.168.1.10\r\ns=Bench\r\nt=0 0\r\n";

const char* const kSection =
    "m=video 5004 RTP/AVP 96\r\n"
    "c=IN IP4 239.100.1.1/64\r\n"
    "a=source-filter: incl IN IP4 239.100.1.1 192.168.1.10\r\n"
    "a=rtpmap:96 raw/90000\r\n"
    "a=fmtp:96 sampling=YCbCr-4:2:2; width=1920; height=1080; exactframerate=30000/1001; depth=10; TCS=SDR; "
    "colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN; \r\n"
    "a=mediaclk:direct=0\r\n"
    "a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:37\r\n";

// Media sections up to `bytes`.
std::string manySections(size_t bytes) {
    std::string text = kHeader;
    while (text.size() < bytes) text += kSection;
    return text;
}

// One section whose format parameters fill up to `bytes`.
std::string longLine(size_t bytes) {
    std::string text = std::string(kHeader) + "m=video 5004 RTP/AVP 96\r\na=fmtp:96 width=1920; ";
    while (text.size() + 2 < bytes) text += "x-private=1; ";
    return text + "\r\n";
}

void report(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["time/byte"] = benchmark::Counter(
        static_cast<double>(text.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void parseWhole(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        vantrel::nmos::Sdp sdp(text.c_str(), vantrel::nmos::Sdp::MediaType::Video);
        benchmark::DoNotOptimize(sdp.parse());
    }
    report(state, text);
}

void SdpParseSections(benchmark::State& state) { parseWhole(state, manySections(state.range(0))); }
void SdpParseLongLine(benchmark::State& state) { parseWhole(state, longLine(state.range(0))); }

// The SDP grammar alone, to JSON.
void GrammarParseSections(benchmark::State& state) {
    const std::string text = manySections(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(sdptransform::parse(text));
    report(state, text);
}

}  // namespace

BENCHMARK(SdpParseSections)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(SdpParseLongLine)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(GrammarParseSections)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
