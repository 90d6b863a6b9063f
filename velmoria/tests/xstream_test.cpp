// xstream_test.cpp
//    The compressor's byte stream: reading a caller's block with one step
//    back, growing an owned block without losing its bytes (by 512 bytes
//    for putc, by at least half for the codec's bulk writes), and cutting
//    written bytes off again.
#include "velmoria/compress/xstream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace kv;

TEST(XStream, ReadsACallersBlockAndStepsBackOnce)
{
    char bytes[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '\xff'};
    X_Stream s(10, bytes, 10);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(s.getc(), '0' + i);
    EXPECT_EQ(s.getc(), 0xff);
    EXPECT_EQ(s.getc(), -1);
    EXPECT_EQ(s.ungetc(0xff), -1);  // the failed read cleared the flag
    s.rewind();
    for (int i = 0; i < 10; ++i)
        s.getc();
    EXPECT_EQ(s.ungetc('x'), -1);  // not the byte read: position kept
    EXPECT_EQ(s.getc(), -1);
    s.seek(9);
    EXPECT_EQ(s.getc(), 0xff);
    EXPECT_EQ(s.ungetc(0xff), 0xff);
    EXPECT_EQ(s.ungetc(0xff), -1);  // only once
    EXPECT_EQ(s.getc(), 0xff);

    char out[4];
    s.rewind();
    EXPECT_EQ(s.fread(out, 2, 2), 4);
    EXPECT_EQ(std::memcmp(out, "0123", 4), 0);
    s.seek(8);
    EXPECT_EQ(s.fread(out, 1, 4), 2);  // as many as are left
    EXPECT_EQ(s.fread(out, 1, 4), -1);
}

TEST(XStream, GrowsAFullBlockBy512KeepingItsBytes)
{
    X_Stream s(-1, X_Stream::allocateBlock(), 0);
    ASSERT_FALSE(s.failed());
    EXPECT_EQ(s.capacity(), 512);
    for (int i = 0; i < 512; ++i)
        s.putc(i & 0xff);
    EXPECT_EQ(s.capacity(), 512);
    EXPECT_EQ(s.putc('z'), 'z');
    EXPECT_EQ(s.capacity(), 1024);
    EXPECT_EQ(s.length(), 513);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(static_cast<unsigned char>(s.block()[i]), i & 0xff);

    // Writing over earlier bytes keeps the length.
    s.rewind();
    s.putc('a');
    EXPECT_EQ(s.length(), 513);
    s.clear();
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(s.fwrite("abc", 1, 3), 3);
    EXPECT_EQ(s.length(), 3);
}

TEST(XStream, GrowsACallersMallocBlockInPlaceOfIt)
{
    char *block = static_cast<char *>(std::malloc(4));
    {
        X_Stream s(4, block, 0);
        EXPECT_EQ(s.fwrite("abcdef", 1, 6), 6);
        EXPECT_EQ(s.capacity(), 4 + 512);
        block = s.block();  // the caller keeps owning the moved block
    }
    EXPECT_EQ(std::memcmp(block, "abcdef", 6), 0);
    std::free(block);
}

TEST(XStream, ReservesRoomInProportionalStepsForBulkWrites)
{
    char *block = static_cast<char *>(std::malloc(1000));
    X_Stream s(1000, block, 0);
    ASSERT_TRUE(s.reserve(1000));
    EXPECT_EQ(s.capacity(), 1000);  // it fits: nothing moves
    std::memset(s.block(), 'a', 1000);
    s.wrote(1000);
    EXPECT_EQ(s.length(), 1000);
    EXPECT_EQ(s.position(), 1000);

    ASSERT_TRUE(s.reserve(1));
    EXPECT_EQ(s.capacity(), 1512);  // at least 512 more
    ASSERT_TRUE(s.reserve(600));
    EXPECT_EQ(s.capacity(), 2268);  // by half
    ASSERT_TRUE(s.reserve(10000));
    EXPECT_EQ(s.capacity(), 11000);  // or to what is asked, when more
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(s.block()[i], 'a');

    // A writer starting a part again drops what it wrote of it.
    s.wrote(500);
    s.truncate(1200);
    EXPECT_EQ(s.length(), 1200);
    EXPECT_EQ(s.position(), 1200);
    s.truncate(5000);  // not beyond the length
    EXPECT_EQ(s.length(), 1200);
    std::free(s.block());
}
