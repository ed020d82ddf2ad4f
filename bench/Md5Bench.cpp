// MD5 throughput of the library's MD5Update + MD5Final against OpenSSL's MD5 on the same
// messages, with cycles per byte: the reference ticks (TSC) per byte, and core cycles per byte
// estimated from the run time and the core clock measured by an add chain (no perf counters).

#include <benchmark/benchmark.h>

// The low-level MD5 calls are OpenSSL's fastest path (its own assembly block function); they are
// deprecated in 3.0 in favour of EVP, whose per-call dispatch would flatter us on short messages.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "MD5.h"
#include "bench/BenchSupport.h"

namespace {

constexpr size_t kMaxMessage = 1 << 20;

const std::vector<uint8_t>& message() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(kMaxMessage);
        std::mt19937 rng(7);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    }();
    return data;
}

struct Zq7Md5 {
    static void digest(const uint8_t* data, size_t len, uint8_t out[16]) {
        MD5HashContext ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, data, static_cast<uint32_t>(len));
        MD5Final(out, &ctx);
    }
};

struct OpenSslMd5 {
    static void digest(const uint8_t* data, size_t len, uint8_t out[16]) {
        MD5_CTX ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, data, len);
        MD5_Final(out, &ctx);
    }
};

template <class Impl>
void BM_Md5(benchmark::State& state) {
    const size_t len = static_cast<size_t>(state.range(0));
    const uint8_t* data = message().data();
    const double coreHz = zq7bench::coreClockHz();
    const double refHz = zq7bench::referenceTickHz();

    // Both implementations must agree before either is timed.
    uint8_t ours[16], theirs[16];
    Zq7Md5::digest(data, len, ours);
    OpenSslMd5::digest(data, len, theirs);
    if (std::memcmp(ours, theirs, 16) != 0) {
        state.SkipWithError("digests differ from OpenSSL's");
        return;
    }

    // The clocks are read around the whole loop, not per digest, so that a 64-byte digest is
    // not charged for two clock reads.
    uint8_t out[16];
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t r0 = zq7bench::referenceTicks();
    for (auto _ : state) {
        Impl::digest(data, len, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    const uint64_t ticks = zq7bench::referenceTicks() - r0;
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(len);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["ref_ticks_per_byte"] = static_cast<double>(ticks) / bytes;
    state.counters["core_cycles_per_byte"] = seconds * coreHz / bytes;
    state.counters["core_hz"] = coreHz;
    state.counters["ref_hz"] = refHz;
}

BENCHMARK(BM_Md5<Zq7Md5>)->Name("md5/zq7")->Arg(64)->Arg(4096)->Arg(kMaxMessage);
BENCHMARK(BM_Md5<OpenSslMd5>)->Name("md5/openssl")->Arg(64)->Arg(4096)->Arg(kMaxMessage);

}  // namespace
