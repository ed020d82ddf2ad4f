#pragma once

// A std::ostream onto a StreamedFile (OutputFile.h), in 64 KiB pieces, so that an output is
// never held whole in memory.
//
//   StreamedFile file;
//   if (!file.open(path, error)) ...
//   StreamedOutput buffer(file);
//   std::ostream out(&buffer);
//   writeText(out, ...);
//   if (!buffer.finish(error) || !file.commit(error)) ...   // exit 1
//
// After the first failed write nothing more is written; finish() gives its one line.

#include <streambuf>
#include <string>

#include "writing/OutputFile.h"

namespace zq7tool {

class StreamedOutput : public std::streambuf {
  public:
    explicit StreamedOutput(StreamedFile& file) : mFile(file) { reset(); }
    StreamedOutput(const StreamedOutput&) = delete;
    StreamedOutput& operator=(const StreamedOutput&) = delete;

    // Writes what is buffered; false with the first failure's line in `error`.
    bool finish(std::string& error) {
        if (!flushBuffer()) {
            error = mError;
            return false;
        }
        return true;
    }

  protected:
    int overflow(int c) override {
        if (!flushBuffer()) return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = static_cast<char>(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return flushBuffer() ? 0 : -1; }

  private:
    void reset() { setp(mBuffer, mBuffer + sizeof(mBuffer)); }
    bool flushBuffer() {
        const size_t n = static_cast<size_t>(pptr() - pbase());
        if (n != 0 && mError.empty()) {
            std::string error;
            if (!mFile.write(std::string(pbase(), n), error)) mError = error;
        }
        reset();
        return mError.empty();
    }

    StreamedFile& mFile;
    std::string mError;
    char mBuffer[64 * 1024];
};

}  // namespace zq7tool
