// fescript.h
//    The replies the stand-in front end gives, from a script file.
//
// One reply a line: the command number, then the reply's values in order -
// numbers (decimal, or 0x hexadecimal) and "quoted texts" (\" \\ \n \t \f
// and \xHH escapes).  "#" starts a comment line.  The lines of one command
// are used in turn; the last one is repeated.  A command without a line
// gets 0 for each number and the empty text for each text, except WiCreate
// (6), which numbers the windows 1, 2, 3, ...
#pragma once

#include <map>
#include <string>
#include <vector>

#include "peers/frontend/fecommand.h"

namespace velfront {

class Script {
public:
    // False with why set when the file cannot be read or a line is wrong.
    bool load(const std::string &path, std::string &why);
    bool parseLine(const std::string &line, std::string &why);
    // The reply to cmd, shaped by its reply letters.
    std::vector<Value> reply(const Command &cmd);

private:
    std::map<int, std::vector<std::vector<Value>>> lines_;
    std::map<int, size_t> used_;
    int32_t nextWindow_ = 1;
};

}  // namespace velfront
