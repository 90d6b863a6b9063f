// golden_frames.h
//    Queue messages of the same-host server protocol, written out byte by
//    byte, for the tests of the stand-in server and of the client library.
//
// Each fixture is the text of one queue message as it lies on the queue: the
// 12-byte message header without its leading type word (that word is the
// kernel message type, given beside the fixture), then the data words.  The
// host is little-endian (x86_64): number words and the header fields are in
// that order; text bytes are in memory order, four to a word, the unused
// bytes of a text's last word zero (readers must not depend on them).
//
// Header text layout: bytes 0-3 objId (request: object addressed; reply:
// reply value), 4-5 serverOp (request: operation; reply: 0 or an error code,
// negative = fatal), 6-7 data word count in bits 0-13, bit 14 (0x4000) set
// when more parts follow.
#pragma once

#include <cstdint>

namespace kv::golden {

// ---------------------------------------------------------------------------
// Login (operation 8) of process 0x1234, user 1000, group 100, program
// "syncmark" with arguments "-t alpha" on node "vhost", no terminal,
// not a secondary connection.
//
// Message type: (pid | 0x40000000) + 1.
inline constexpr long LOGIN_PID = 0x1234;
inline constexpr long LOGIN_TYPE = 0x40001235;
// Offsets in LOGIN_REQUEST of the user and group words, which a test against
// a live server replaces by its own ids (the server checks them).
inline constexpr int LOGIN_UID_OFFSET = 12;
inline constexpr int LOGIN_GID_OFFSET = 16;

inline constexpr unsigned char LOGIN_REQUEST[] = {
    0x00, 0x00, 0x00, 0x70,  // objId: the server object 0x70000000
    0x08, 0x00,              // operation 8, the login
    0x0e, 0x00,              // 14 data words, last part
    0x4d, 0x04, 0x00, 0x40,  // client version 0x4000044d
    0xe8, 0x03, 0x00, 0x00,  // effective user id 1000
    0x64, 0x00, 0x00, 0x00,  // effective group id 100
    0x08, 0x00, 0x00, 0x00,  // program: length 8
    's',  'y',  'n',  'c',  'm',  'a',
    'r',  'k',  0x08, 0x00, 0x00, 0x00,  // arguments: length 8
    '-',  't',  ' ',  'a',  'l',  'p',
    'h',  'a',  0x05, 0x00, 0x00, 0x00,  // node: length 5
    'v',  'h',  'o',  's',  't',  0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // terminal: the null text
    0x00, 0x00, 0x00, 0x00,              // not a secondary connection
};

// The first client of a freshly started server gets id 1.  Message type:
// LOGIN_TYPE again.  Later requests of that client carry type 2.
inline constexpr unsigned char LOGIN_REPLY[] = {
    0x01, 0x00, 0x00, 0x00,  // reply value: client id 1
    0x00, 0x00,              // no error
    0x00, 0x00,              // no data, last part
};

// ---------------------------------------------------------------------------
// A split request: srvtrace's debug request (operation 34) with the type
// "trace" and 148 one-letter parameters: 3 + 1 + 148 * 2 = 300 data words.
// Data: word 0 = 5, words 1-2 = "trace" (t r a c / e 0 0 0), word 3 = 148,
// then for parameter i (0-based) a length word 1 and a word holding the
// letter 'a' + i % 26 followed by three zero bytes.
//
// Part 1 goes on queue 's' with 253 words and the continuation flag; the
// server then sends the acknowledgement (below) on queue 'r'; part 2 goes on
// queue 'c' with the header repeated and the remaining 47 words.
inline constexpr int SPLIT_REQUEST_WORDS = 300;
inline constexpr int SPLIT_REQUEST_PARAMS = 148;
inline constexpr unsigned char SPLIT_REQUEST_PART1_HEADER[] = {
    0x00, 0x00, 0x00, 0x70,  // the server object
    0x22, 0x00,              // operation 34
    0xfd, 0x40,              // 253 words | 0x4000: more parts follow
};
inline constexpr unsigned char SPLIT_REQUEST_PART2_HEADER[] = {
    0x00, 0x00, 0x00, 0x70, 0x22, 0x00, 0x2f, 0x00,  // 47 words, last part
};

// The acknowledgement of a split request: an empty message (text length 0)
// of the client's own type on queue 'r'.
inline constexpr int ACK_TEXT_BYTES = 0;

// ---------------------------------------------------------------------------
// A reply split over three parts: the checkpoint (operation 27) answered
// with reply value 0 under the fault rule "27 pad 600", i.e. 600 data words
// where word i holds the number i.  Parts of 253, 253 and 94 words.
inline constexpr int SPLIT_REPLY_WORDS = 600;
inline constexpr unsigned char SPLIT_REPLY_PART1_HEADER[] = {
    0x00, 0x00, 0x00, 0x00,  // reply value 0
    0x00, 0x00,              // no error
    0xfd, 0x40,              // 253 words, more parts follow
};
inline constexpr unsigned char SPLIT_REPLY_PART2_HEADER[] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfd, 0x40,
};
inline constexpr unsigned char SPLIT_REPLY_PART3_HEADER[] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5e, 0x00,  // 94 words, last part
};
// First data word of each part.
inline constexpr unsigned char SPLIT_REPLY_PART1_FIRST_WORD[] = {0x00, 0x00, 0x00, 0x00};  // 0
inline constexpr unsigned char SPLIT_REPLY_PART2_FIRST_WORD[] = {0xfd, 0x00, 0x00, 0x00};  // 253
inline constexpr unsigned char SPLIT_REPLY_PART3_FIRST_WORD[] = {0xfa, 0x01, 0x00, 0x00};  // 506

// ---------------------------------------------------------------------------
// A lock notification (error code 29, PendLockNotif, two text fields) as
// the server sends it before the real reply under the rule "27 notify 1".
inline constexpr unsigned char NOTIFICATION[] = {
    0x00, 0x00, 0x00, 0x00,  // reply value 0 (not used)
    0x1d, 0x00,              // code +29: pending lock notification
    0x07, 0x00,              // 7 data words
    0x09, 0x00, 0x00, 0x00,  // first text: length 9
    'v',  'e',  'l',  's',  'e',  'r',  'v',  'e',
    'r',  0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  // second text: length 5
    'o',  'p',  ' ',  '2',  '7',  0x00, 0x00, 0x00,
};

// ---------------------------------------------------------------------------
// Error replies with fields.
//
// Rule "27 error -28 customers \"id 7\"": DuplicatedKey (two texts), fatal
// at the client (negative code); reply value 0.
inline constexpr unsigned char ERROR_REPLY_TEXTS[] = {
    0x00, 0x00, 0x00, 0x00,  // reply value 0
    0xe4, 0xff,              // code -28
    0x06, 0x00,              // 6 data words
    0x09, 0x00, 0x00, 0x00,  // "customers"
    'c',  'u',  's',  't',  'o',  'm',  'e',  'r',
    's',  0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // "id 7": exactly one word of characters
    'i',  'd',  ' ',  '7',
};

// Rule "27 error 3 1 2": NoPrivilege (two longs), recorded at the client
// (positive code); reply value 0.
inline constexpr unsigned char ERROR_REPLY_LONGS[] = {
    0x00, 0x00, 0x00, 0x00,  // reply value 0
    0x03, 0x00,              // code +3
    0x02, 0x00,              // 2 data words
    0x01, 0x00, 0x00, 0x00,  // 1
    0x02, 0x00, 0x00, 0x00,  // 2
};

}  // namespace kv::golden
