// warnings.h
//    Test support: collects the warnings reported while an object lives.
#pragma once

#include <string>
#include <vector>

#include "kfound/basic/report.h"

namespace kv::testing {

class Warnings {
public:
    Warnings()
    {
        // The list is static and shared, so texts kept from an earlier Warnings are dropped before
        // collecting starts.
        texts().clear();
        // The handler replaced here is kept so the destructor can put it back.
        previous_ = kv::displayErrorHandler(collect);
    }
    ~Warnings() { kv::displayErrorHandler(previous_); }
    Warnings(const Warnings &) = delete;
    Warnings &operator=(const Warnings &) = delete;

    const std::vector<std::string> &all() const { return texts(); }

private:
    static std::vector<std::string> &texts()
    {
        static std::vector<std::string> t;
        return t;
    }
    static int collect(int, const char *, const char *text)
    {
        // A null text is stored as an empty string, so each report still adds one entry.
        texts().emplace_back(text != nullptr ? text : "");
        return 0;
    }
    kv::MsgHandler previous_;
};

}  // namespace kv::testing
