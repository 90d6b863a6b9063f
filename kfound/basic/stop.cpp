// stop.cpp
//    stop() and the two registries of stop functions.
#include "kfound/basic/stop.h"

#include <csignal>
#include <cstdlib>

namespace kv {

namespace {

// A registry is a singly linked list, newest first.  Nodes are never removed
// or freed: the lists are walked once, by the stop that ends the process.
struct StopNode {
    StopFunc func;
    StopNode *next;
};

StopNode *funcTab = nullptr;    // every stop
StopNode *abFuncTab = nullptr;  // abnormal stops, before funcTab

// Set by the first stop; a second stop (from a stop function or a signal
// handler) sees it and returns.  sig_atomic_t because signal handlers stop.
volatile std::sig_atomic_t inStop = 0;
volatile std::sig_atomic_t abortOnExit = 0;

void addFunc(StopNode *&head, StopFunc f)
{
    if (f == nullptr)
        return;
    for (StopNode *n = head; n != nullptr; n = n->next)
        if (n->func == f)
            return;
    head = new StopNode{f, head};
}

void runAll(const StopNode *head)
{
    for (const StopNode *n = head; n != nullptr; n = n->next)
        n->func();
}

}  // namespace

void onStop(StopFunc f) { addFunc(funcTab, f); }
void onAbnormalStop(StopFunc f) { addFunc(abFuncTab, f); }

bool stopInProgress() { return inStop != 0; }
void setAbortOnExit() { abortOnExit = 1; }

void stop(int32 status)
{
    if (inStop)
        return;
    inStop = 1;
    const bool abnormal = status < 0;  // bit 31
    const int code = status & 0xff;
    if (abnormal)
        runAll(abFuncTab);
    runAll(funcTab);
    if (abnormal)
        processFailure(code);
    if (abortOnExit)
        std::abort();
    std::exit(code);
}

}  // namespace kv
