#pragma once

// What a fuzzer of one of zq7sim's readers asks of every parse, whatever the reader reads. The
// input goes in as text named "fuzz", and then:
//   - the reader returns, whatever the text (a crash, a hang or a sanitizer report fails the run);
//   - a refusal is one printable line that starts with "fuzz:" and leaves the result untouched;
//   - an accepted text names its source "fuzz" and passes the fuzzer's own bounds, and reading it
//     again gives the same result.
// A failed check aborts, so libFuzzer keeps the input that broke it.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
//       checkParse(data, size, parseScenario, untouched, sameScenario, checkBounds);
//       return 0;
//   }
//
// Threads: a fuzzer's one thread. Ownership: nothing is kept past a call.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zq7fuzz {

// Aborts unless `condition` holds.
void check(bool condition);

// Checks a reader's refusal: one line of printable characters that starts with "fuzz:".
void checkRefusal(const std::string& error);

template <typename Result>
using Reader = bool (*)(const std::string& text, const std::string& source, Result& out,
                        std::string& error);

// Reads the input with `parse` into a copy of `untouched` and checks the above; `same` compares
// two results, `bounds` checks an accepted one (with check()).
template <typename Result>
void checkParse(const uint8_t* data, size_t size, Reader<Result> parse, const Result& untouched,
                bool (*same)(const Result&, const Result&), void (*bounds)(const Result&)) {
    static const std::string kSource = "fuzz";
    const std::string text(reinterpret_cast<const char*>(data), size);

    Result out = untouched;
    std::string error;
    if (!parse(text, kSource, out, error)) {
        checkRefusal(error);
        check(same(out, untouched));
        return;
    }
    check(out.source == kSource);
    bounds(out);

    Result again;
    std::string secondError;
    check(parse(text, kSource, again, secondError));
    check(same(out, again));
}

}  // namespace zq7fuzz
