// fecommand.h
//    The commands a program sends its front end, decoded in one place for
//    every user of them (the logging stand-in and the renderer): the table
//    of front-end codes with their arguments and replies, the reader that
//    takes a command's words across the messages that carry it, and the
//    encoding of replies.
//
// Arguments: L a number word; T a text (a length word - 0 the empty text,
// 0x7fffffff the high value - then its bytes, four to a word, the last word
// padded); C a run of characters four to a word up to a NUL (the output
// run, command 29).  A command longer than one message arrives as several
// messages with the same command number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peers/frontend/felink.h"

namespace velfront {

struct CommandInfo {
    int code;
    const char *name;
    const char *args;   // letters L, T, C
    const char *reply;  // letters L, T; empty: no reply
};

// The entry of a code, or null for a code no program sends.
const CommandInfo *commandInfo(int code);

inline constexpr int CMD_OUTPUT = 29;
inline constexpr int CMD_REFRESH = 31;
inline constexpr int CMD_END = 77;

struct Value {
    bool text = false;
    int32_t number = 0;
    std::string chars;
    bool high = false;  // the high-value text
};

struct Command {
    int code = -1;
    const CommandInfo *info = nullptr;
    std::vector<Value> args;
    int parts = 0;  // messages it arrived in
};

// Reads the words of commands from a link, message by message.
class CommandReader {
public:
    explicit CommandReader(Link &link) : link_(link) {}
    // The next command; false at the end of the stream (why empty) or on a
    // malformed command (why says it).  `first` is the message that was
    // already read (the accepting hand-shake), or null.
    bool next(Command &cmd, std::string &why, Message *first = nullptr);
    // The parts of a command decoded from bytes already at hand (tests).
    static bool decode(const std::vector<Message> &parts, bool swap, Command &cmd,
                       std::string &why);

private:
    bool word(char out[4], std::string &why);
    bool number(int32_t &v, std::string &why);
    bool text(Value &v, std::string &why);
    bool chars(Value &v, std::string &why);
    bool more(std::string &why);
    bool decodeArgs(Command &cmd, std::string &why);

    Link &link_;
    Message cur_;
    size_t at_ = 0;
    int parts_ = 0;
    const std::vector<Message> *fixed_ = nullptr;  // decode(): the parts at hand
    size_t fixedNext_ = 0;
    bool swap_ = false;
};

// The body of a reply: numbers and texts in the given order.
std::string encodeReply(const std::vector<Value> &values, bool swap);

// One JSON line for the log: {"cmd":N,"name":"…","args":[…],"parts":N}.
std::string toJson(const Command &cmd);
std::string jsonText(const std::string &s);

}  // namespace velfront
