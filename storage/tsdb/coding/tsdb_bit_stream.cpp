// Bit-level writing and reading for the block streams.
#include "storage/tsdb/coding/tsdb_bit_stream.h"

#include <cstring>

void TsdbBitWriter::WriteBits(uint64_t value, int count)
{
    if (bitPos_ == 0 && count % 8 == 0) {
        for (int shift = count - 8; shift >= 0; shift -= 8)
            bytes_.push_back(static_cast<uint8_t>(value >> shift));
        return;
    }
    // As many bits as fit into the byte being filled, top bits first.
    while (count > 0) {
        if (bitPos_ == 0)
            bytes_.push_back(0);
        const int room = 8 - bitPos_;
        const int take = count < room ? count : room;
        const uint64_t bits = (value >> (count - take)) & ((1u << take) - 1);
        bytes_.back() |= static_cast<uint8_t>(bits << (room - take));
        bitPos_ = (bitPos_ + take) & 7;
        count -= take;
    }
}

void TsdbBitWriter::WriteBytes(const uint8_t* bytes, size_t length)
{
    if (bitPos_ == 0) {
        bytes_.insert(bytes_.end(), bytes, bytes + length);
        return;
    }
    for (size_t i = 0; i < length; ++i)
        WriteBits(bytes[i], 8);
}

uint64_t TsdbBitReader::ReadBits(int count)
{
    // Most reads lie within the next eight bytes: taken from them at once.
    if (count > 0 && bitPos_ + count <= 64 && length_ - byteIndex_ >= 8) {
        uint64_t window = 0;
        memcpy(&window, data_ + byteIndex_, sizeof window);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        window = __builtin_bswap64(window);  // the stream is big-endian
#endif
        const int end = bitPos_ + count;
        byteIndex_ += static_cast<size_t>(end / 8);
        const uint64_t bits = (window << bitPos_) >> (64 - count);
        bitPos_ = end % 8;
        return bits;
    }
    uint64_t v = 0;
    if (bitPos_ == 0 && count % 8 == 0 && static_cast<size_t>(count / 8) <= length_ - byteIndex_) {
        for (int i = 0; i < count / 8; ++i)
            v = (v << 8) | data_[byteIndex_++];
        return v;
    }
    // As many bits as the current byte still holds, top bits first; past
    // the end the rest are zero.
    while (count > 0) {
        if (byteIndex_ >= length_)
            return count >= 64 ? 0 : v << count;
        const int room = 8 - bitPos_;
        const int take = count < room ? count : room;
        const uint64_t bits = (data_[byteIndex_] >> (room - take)) & ((1u << take) - 1);
        v = (v << take) | bits;
        bitPos_ += take;
        if (bitPos_ == 8) {
            bitPos_ = 0;
            ++byteIndex_;
        }
        count -= take;
    }
    return v;
}
