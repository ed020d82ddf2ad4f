#pragma once

// Just enough of the protobuf wire format to write trace packets: varints, 64-bit values and
// length-delimited fields.
//
// Two ways to write the same bytes. ProtoEncoder encodes a nested message into its own buffer
// first; it serves the packets written once per sequence. The per-event path instead sizes its
// fields up front (the *Size() functions) and writes them in one go through a RawWriter into
// space it reserved, with no buffer per nested message.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace perfetto_host {
namespace wire {

constexpr uint32_t kVarint = 0;
constexpr uint32_t kFixed64 = 1;
constexpr uint32_t kLengthDelimited = 2;

constexpr size_t kMaxVarintSize = 10;

inline size_t VarintSize(uint64_t value) {
    size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

// Writes `value` at `out`, which has room for VarintSize(value) bytes; returns the end.
inline char* WriteVarint(uint64_t value, char* out) {
    while (value >= 0x80) {
        *out++ = static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<char>(value);
    return out;
}

inline uint64_t Key(uint32_t field, uint32_t wireType) {
    return (static_cast<uint64_t>(field) << 3) | wireType;
}

// Whole fields, key included.
inline size_t VarintFieldSize(uint32_t field, uint64_t value) {
    return VarintSize(Key(field, kVarint)) + VarintSize(value);
}
inline size_t Fixed64FieldSize(uint32_t field) {
    return VarintSize(Key(field, kFixed64)) + 8;
}
inline size_t BytesFieldSize(uint32_t field, size_t size) {
    return VarintSize(Key(field, kLengthDelimited)) + VarintSize(size) + size;
}

// Writes fields at a position the caller has sized with the functions above.
class RawWriter {
  public:
    explicit RawWriter(char* out) : mOut(out) {}

    void Varint(uint32_t field, uint64_t value) {
        mOut = WriteVarint(Key(field, kVarint), mOut);
        mOut = WriteVarint(value, mOut);
    }
    void Fixed64(uint32_t field, uint64_t bits) {
        mOut = WriteVarint(Key(field, kFixed64), mOut);
        for (int i = 0; i < 8; ++i) *mOut++ = static_cast<char>((bits >> (8 * i)) & 0xff);
    }
    // The key and length of a length-delimited field; its `size` bytes follow.
    void LengthDelimited(uint32_t field, size_t size) {
        mOut = WriteVarint(Key(field, kLengthDelimited), mOut);
        mOut = WriteVarint(size, mOut);
    }
    void Bytes(uint32_t field, const char* data, size_t size) {
        LengthDelimited(field, size);
        Raw(data, size);
    }
    // Bytes that are already encoded.
    void Raw(const char* data, size_t size) {
        if (size != 0) memcpy(mOut, data, size);
        mOut += size;
    }

    char* position() const { return mOut; }

  private:
    char* mOut;
};

inline uint64_t DoubleBits(double value) {
    uint64_t bits = 0;
    static_assert(sizeof(bits) == sizeof(value), "double is 64 bits");
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

}  // namespace wire

class ProtoEncoder {
  public:
    void AppendVarint(uint32_t field, uint64_t value) {
        PutVarint(wire::Key(field, wire::kVarint));
        PutVarint(value);
    }
    // int32 and int64 fields: negative values go out as 64-bit two's complement.
    void AppendSignedVarint(uint32_t field, int64_t value) {
        AppendVarint(field, static_cast<uint64_t>(value));
    }
    void AppendBool(uint32_t field, bool value) { AppendVarint(field, value ? 1 : 0); }
    void AppendDouble(uint32_t field, double value) {
        const uint64_t bits = wire::DoubleBits(value);
        PutVarint(wire::Key(field, wire::kFixed64));
        for (int i = 0; i < 8; ++i) mData.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
    }
    void AppendBytes(uint32_t field, const char* data, size_t size) {
        PutVarint(wire::Key(field, wire::kLengthDelimited));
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
    void PutVarint(uint64_t value) {
        char bytes[wire::kMaxVarintSize];
        mData.append(bytes, static_cast<size_t>(wire::WriteVarint(value, bytes) - bytes));
    }

    std::string mData;
};

}  // namespace perfetto_host
