#pragma once

// Just enough of the protobuf wire format to write trace packets: varints, 64-bit values and
// length-delimited fields. Nested messages are encoded into their own encoder first.

#include <cstdint>
#include <cstring>
#include <string>

namespace perfetto_host {

class ProtoEncoder {
  public:
    void AppendVarint(uint32_t field, uint64_t value) {
        PutKey(field, kWireVarint);
        PutVarint(value);
    }
    // int32 and int64 fields: negative values go out as 64-bit two's complement.
    void AppendSignedVarint(uint32_t field, int64_t value) {
        AppendVarint(field, static_cast<uint64_t>(value));
    }
    void AppendBool(uint32_t field, bool value) { AppendVarint(field, value ? 1 : 0); }
    void AppendDouble(uint32_t field, double value) {
        uint64_t bits = 0;
        static_assert(sizeof(bits) == sizeof(value), "double is 64 bits");
        memcpy(&bits, &value, sizeof(bits));
        PutKey(field, kWireFixed64);
        for (int i = 0; i < 8; ++i) mData.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
    }
    void AppendBytes(uint32_t field, const char* data, size_t size) {
        PutKey(field, kWireLengthDelimited);
        PutVarint(size);
        mData.append(data, size);
    }
    void AppendString(uint32_t field, const std::string& text) {
        AppendBytes(field, text.data(), text.size());
    }
    void AppendMessage(uint32_t field, const ProtoEncoder& message) {
        AppendBytes(field, message.mData.data(), message.mData.size());
    }

    const std::string& data() const { return mData; }

  private:
    static constexpr uint32_t kWireVarint = 0;
    static constexpr uint32_t kWireFixed64 = 1;
    static constexpr uint32_t kWireLengthDelimited = 2;

    void PutKey(uint32_t field, uint32_t wireType) {
        PutVarint((static_cast<uint64_t>(field) << 3) | wireType);
    }
    void PutVarint(uint64_t value) {
        while (value >= 0x80) {
            mData.push_back(static_cast<char>((value & 0x7f) | 0x80));
            value >>= 7;
        }
        mData.push_back(static_cast<char>(value));
    }

    std::string mData;
};

}  // namespace perfetto_host
