// Bit writer and reader of the time-series block streams: most significant
// bit first, fields written from their top bit down. A reader past its end
// yields zero bits instead of reading beyond the data it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Growable byte array filled bit by bit.
class TsdbBitWriter
{
public:
    void WriteBits(uint64_t value, int count);
    void WriteBytes(const uint8_t* bytes, size_t length);
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    int bitPos_ = 0;  // bit being filled in the last byte, 0 = a new byte is next
};

// Reads bits from a fixed span of bytes.
class TsdbBitReader
{
public:
    TsdbBitReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
    // Inline: the XOR decoder asks for a bit or two of every value.
    int ReadBit()
    {
        if (byteIndex_ >= length_)
            return 0;
        const int bit = (data_[byteIndex_] >> (7 - bitPos_)) & 1;
        if (++bitPos_ == 8) {
            bitPos_ = 0;
            ++byteIndex_;
        }
        return bit;
    }
    uint64_t ReadBits(int count);

private:
    const uint8_t* data_;
    size_t length_;
    size_t byteIndex_ = 0;
    int bitPos_ = 0;
};
