// felink.h
//    The front end's end of a program's message connection: whole messages
//    in and out over a stream socket, plain or in compressed frames, in the
//    byte order of the side that accepted the connection.  Written apart
//    from the suite's own connection code, so that the two can only agree
//    through the bytes.
//
// Message: header of 12 bytes, then the body.
//    0  msgType   32-bit  -1; a connecting side's first header: 1 = compress
//    4  objId     32-bit  -1; a connecting side's first header: buffer bytes
//    8  serverOp  16-bit  command number, -1 none
//    10 msgLength 16-bit  bits 0-13 body bytes (multiple of 4), bits 14-15 kept
// Frames with compression on: a message of under 128 bytes goes plain (its
// first word is -1); a longer one as a count word and that many bytes of the
// block-sorting format restoring the whole message (or plain when the
// compressed frame would not fit the buffer).  Frames are written in
// pieces of at most 128 bytes.
//
// `swap` says that the numbers on the wire are in the other byte order than
// this host's: header fields and number words are swapped, text bytes never.
#pragma once

#include <cstdint>
#include <string>

namespace velfront {

struct Header {
    int32_t type = -1;
    int32_t objId = -1;
    int16_t op = -1;
    uint16_t lenWord = 0;
    int32_t bodyLength() const { return lenWord & 0x3fff; }
};

struct Message {
    Header h;
    std::string body;
};

// Number encodings in either order.
std::string put32(int32_t v, bool swap);
std::string put16(int16_t v, bool swap);
int32_t get32(const char *p, bool swap);
int16_t get16(const char *p, bool swap);
std::string encodeHeader(const Header &h, bool swap);
Header decodeHeader(const char *p, bool swap);
// A whole message (header with the body length filled in).
std::string encodeMessage(Header h, const std::string &body, bool swap);

class Link {
public:
    Link(int fd, bool swap, int32_t bufSize, bool compress);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    int fd() const { return fd_; }
    bool swap() const { return swap_; }
    int32_t bufSize() const { return bufSize_; }
    bool compress() const { return compress_; }
    void setCompress(bool on) { compress_ = on; }
    void setBufSize(int32_t n) { bufSize_ = n; }
    // How long the rest of a begun message may take.
    static void setPartWait(int ms);

    // The next message.  The first byte is awaited without limit (firstMs
    // -1) or at most firstMs; false at a clean end of the stream before a
    // message began (why empty) or on any failure (why says it).
    bool read(Message &m, std::string &why, int firstMs = -1);
    // A plain message whatever the compression (the hand-shake).
    bool readPlain(Message &m, std::string &why, int firstMs);
    // One message, framed as the compression says; a body longer than the
    // peer's buffer holds as several messages of the same header.
    bool send(const Header &h, const std::string &body, std::string &why);
    bool sendPlain(const Header &h, const std::string &body, std::string &why);
    // Bytes as they are (faults, the test number).
    bool sendRaw(const std::string &bytes);
    // n bytes within ms (-1: the first byte without limit, the rest within
    // the part wait).
    bool readExactly(char *to, int32_t n, int ms, std::string &why);

private:
    bool readBody(Message &m, std::string &why);
    bool sendOne(const Header &h, const std::string &body, std::string &why);

    int fd_;
    bool swap_;
    int32_t bufSize_;
    bool compress_;
};

}  // namespace velfront
