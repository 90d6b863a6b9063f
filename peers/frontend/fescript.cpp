// fescript.cpp
//    Reading the reply script.
#include "peers/frontend/fescript.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace velfront {

// Lines parsed before a bad one stay stored; the error gets a "path:n: " prefix, for example
// "s.txt:3: not a number: 1x".
bool Script::load(const std::string &path, std::string &why)
{
    std::ifstream in(path);
    if (!in) {
        why = "cannot read the script " + path;
        return false;
    }
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (!parseLine(line, why)) {
            why = path + ":" + std::to_string(n) + ": " + why;
            return false;
        }
    }
    return true;
}

bool Script::parseLine(const std::string &line, std::string &why)
{
    size_t i = 0;
    const auto blanks = [&] {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
    };
    blanks();
    // Only a line whose first non-blank character is '#' is a comment; a '#' after values is read
    // as a word and fails as a number.
    if (i == line.size() || line[i] == '#')
        return true;
    std::vector<Value> values;
    int code = -1;
    while (blanks(), i < line.size()) {
        Value v;
        if (line[i] == '"') {
            v.text = true;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                char c = line[i];
                if (c == '\\' && i + 1 < line.size()) {
                    c = line[++i];
                    if (c == 'n')
                        c = '\n';
                    else if (c == 't')
                        c = '\t';
                    else if (c == 'f')
                        c = '\f';
                    else if (c == 'x' && i + 2 < line.size()) {
                        // Exactly the next two characters are read as hex; with fewer than two
                        // left, the 'x' itself is kept.
                        c = static_cast<char>(
                            std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
                        i += 2;
                    }
                }
                v.chars += c;
            }
            // The loop reached the line's end without finding the closing quote.
            if (i >= line.size()) {
                why = "a text without its closing quote";
                return false;
            }
            ++i;
        } else {
            const size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
                ++i;
            const std::string word = line.substr(start, i - start);
            char *end = nullptr;
            // Base 0 accepts decimal, 0x hex and leading-zero octal, and the whole word must be
            // consumed, so "12abc" is rejected.
            const long long n = std::strtoll(word.c_str(), &end, 0);
            if (end == word.c_str() || *end != '\0') {
                why = "not a number: " + word;
                return false;
            }
            v.number = static_cast<int32_t>(n);
        }
        // The first value of a line is its command number and must not be a text.
        if (code < 0) {
            if (v.text) {
                why = "a line starts with its command number";
                return false;
            }
            code = v.number;
        } else {
            values.push_back(std::move(v));
        }
    }
    // Lines for one code are appended in file order; a line with only a command number stores an
    // empty reply.
    lines_[code].push_back(std::move(values));
    return true;
}

std::vector<Value> Script::reply(const Command &cmd)
{
    std::vector<Value> given;
    auto it = lines_.find(cmd.code);
    if (it != lines_.end() && !it->second.empty()) {
        size_t &k = used_[cmd.code];
        given = it->second[k < it->second.size() ? k : it->second.size() - 1];
        ++k;
    }
    std::vector<Value> out;
    // Each reply letter makes one slot: 'T' a text, any other letter a number. A command without
    // info gets an empty reply.
    const char *shape = cmd.info != nullptr ? cmd.info->reply : "";
    for (size_t j = 0; shape[j] != '\0'; ++j) {
        Value v;
        v.text = shape[j] == 'T';
        // A scripted value is used only when its kind matches the slot. Otherwise the slot stays 0
        // or empty, except number slots of code 6, which take 1, 2, 3 in turn across calls.
        if (j < given.size() && given[j].text == v.text)
            v = given[j];
        else if (!v.text && cmd.code == 6)
            v.number = nextWindow_++;
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace velfront
