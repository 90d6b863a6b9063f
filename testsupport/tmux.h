// tmux.h
//    Test support for full-screen programs on a real terminal: a tmux
//    server of the test's own (a unique socket name) with one pane running a
//    plain shell; text and named keys are typed into it and the pane is
//    captured.  Built programs (build/bin, build/testbin) are on the pane's
//    PATH.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "testsupport/wm.h"

namespace kv::wmtest {

inline std::string shellQuote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs a command line, its standard output.
inline std::string run(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = ::pclose(p);
    if (status != nullptr)
        *status = st;
    return out;
}

inline bool haveTmux()
{
    int st = 0;
    run("tmux -V >/dev/null 2>&1", &st);
    return st == 0;
}

// A captured row without its trailing blanks.
inline std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// One tmux server of its own with one pane running a plain shell.
class Pane {
public:
    // `bin`: the directories before /usr/bin:/bin on the pane's PATH (the
    // build's by default).
    Pane(int rows, int cols,
         const std::string &bin = std::string(KV_BIN_DIR) + ":" + KV_TESTBIN_DIR)
    {
        static int count = 0;
        dir_ = "/tmp/velwm-tmux-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        std::filesystem::create_directories(dir_);
        server_ = "velwm-test-" + std::to_string(::getpid()) + "-" + std::to_string(count);
        const std::string path = bin + ":/usr/bin:/bin";
        // The sanitizer build's settings go along (leak checking as the run
        // has it).
        std::string keep;
        for (const char *v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char *val = std::getenv(v))
                keep += std::string(" ") + v + "=" + shellQuote(val);
        const std::string shell = "env -i HOME=" + dir_ +
                                  " TERM=tmux-256color LANG=C.UTF-8 PATH=" + path + keep +
                                  " PS1='$ ' bash --norc --noprofile";
        run("tmux -L " + server_ + " -f /dev/null new-session -d -x " + std::to_string(cols) +
            " -y " + std::to_string(rows) + " " + shellQuote(shell));
        waitFor("$", 10);
    }
    ~Pane()
    {
        run("tmux -L " + server_ + " kill-server >/dev/null 2>&1");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string &dir() const { return dir_; }
    // The pane's terminal device.
    std::string tty()
    {
        std::string t = run("tmux -L " + server_ + " display-message -p '#{pane_tty}'");
        while (!t.empty() && t.back() == '\n')
            t.pop_back();
        return t;
    }
    // The terminal changes its size, as when its window is resized.
    void resize(int rows, int cols)
    {
        run("tmux -L " + server_ + " resize-window -x " + std::to_string(cols) + " -y " +
            std::to_string(rows));
    }

    void type(const std::string &text)
    {
        run("tmux -L " + server_ + " send-keys -l " + shellQuote(text));
    }
    void keys(const std::string &names) { run("tmux -L " + server_ + " send-keys " + names); }
    void line(const std::string &text)
    {
        type(text);
        keys("Enter");
    }
    std::vector<std::string> capture()
    {
        std::string s = run("tmux -L " + server_ + " capture-pane -p");
        std::vector<std::string> rows;
        size_t start = 0, nl;
        while ((nl = s.find('\n', start)) != std::string::npos) {
            rows.push_back(s.substr(start, nl - start));
            start = nl + 1;
        }
        return rows;
    }
    // The screen with wrapped lines joined, as the text was written.
    std::string joined() { return run("tmux -L " + server_ + " capture-pane -p -J"); }
    std::string screen()
    {
        std::string all;
        for (const auto &r : capture())
            all += r + "\n";
        return all;
    }
    bool waitFor(const std::string &text, double seconds)
    {
        return waitUntil([&] { return screen().find(text) != std::string::npos; }, seconds);
    }
    // Waits until the program under velwm waits for a key (velwm's control
    // socket appears once it serves) and the pane shows what velwm drew.
    bool showsIdleWm(HeadlessControl &control, double seconds = 20)
    {
        return waitUntil([&] { return control.ask1("idle 10000") == "ok"; }, seconds) &&
               showsWm(control);
    }
    // velwm is idle once it has written its screen to the terminal, and tmux
    // may not have read all of that yet: waits until the pane shows velwm's
    // screen row for row (blanks at the ends of the rows aside).
    bool showsWm(HeadlessControl &control, double seconds = 10)
    {
        const auto cut = [](std::string s) {
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
            return s;
        };
        return waitUntil(
            [&] {
                const std::vector<std::string> drawn = control.ask("screen");
                const std::vector<std::string> shown = capture();
                if (drawn.size() != shown.size())
                    return false;
                for (size_t r = 0; r < drawn.size(); ++r)
                    if (cut(drawn[r]) != cut(shown[r]))
                        return false;
                return true;
            },
            seconds);
    }

private:
    std::string dir_, server_;
};

}  // namespace kv::wmtest
