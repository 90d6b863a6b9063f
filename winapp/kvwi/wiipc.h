// wiipc.h
//    The System V objects a window manager and its programs share: a set of
//    2 semaphores and two message queues, keyed from the device file of the
//    terminal the window manager owns.
//
// Key of one object (WiTtyKey): the device file's status gives
//
//    bits 24..31  (channel & 1) | (low byte of the file size << 1)
//    bits 16..23  low byte of st_dev (the device holding the file)
//    bits  0..15  low 16 bits of the inode number
//
// (the bit shifted out at the top is lost).  Channel 0 keys the semaphore
// set, 's' (odd) the queue the programs send on, 'r' (even) the queue they
// receive on.
//
// Semaphore 0 is non-zero while the window manager runs.  Semaphore 1 is the
// registration lock, 1 while free (the window manager sets it so): a
// registering program lowers it by 1 before its request of type 1 and
// raises it again once that request has its answer, both with SEM_UNDO, so
// a program killed meanwhile does not keep it.  Replies of type 1 can then
// only be meant for the one process registering.
//
// On a queue a message is the kernel's type word (a C long) followed by the
// body.  Sizes passed here count the body plus the 4-byte type word of the
// 32-bit hosts the layout comes from: a size of 1024 is a body of up to
// 1020 bytes.
//
// The objects are created with mode 0600, and a program opens only objects
// owned by its own effective user: another user's window manager could read
// what this program shows and type into it.
#pragma once

#include <sys/types.h>

#include "kfound/basic/kvtypes.h"
#include "winapp/kvwi/wmproto.h"

namespace kv {

inline constexpr int WM_CHANNEL_SEM = 0;
inline constexpr int WM_CHANNEL_SEND = 's';
inline constexpr int WM_CHANNEL_RECEIVE = 'r';
inline constexpr int WM_FRAME = 1024;

// One message as it lies on a queue.
struct WmFrame {
    long type;
    unsigned char body[WM_BODY_MAX];
};

// The key of one channel of a terminal, -1 when its device file cannot be
// opened or read.  A null or empty name reads the descriptor named by the
// open flags (0 by default: standard input).
key_t WiTtyKey(const char *tty, int channel);

// Results of opening an existing object.
inline constexpr int WI_MISSING = -1;  // no object with the key
inline constexpr int WI_FOREIGN = -2;  // it belongs to another user
inline constexpr int WI_FAILED = -3;   // another failure (errno tells)

// The id of the terminal's semaphore set.  create: made anew (mode 0600,
// both semaphores 0) unless it exists.  Without create, an existing set of
// this user, or one of the results above.
int WiOpenSem(const char *tty, bool create);
// The id of one queue.  create: an existing queue is removed and a new one
// made with mode 0600.  Without create as WiOpenSem.
int WiOpenChannel(const char *tty, int channel, bool create);

// 0 when the window manager of the set runs (semaphore 0 is not 0), -1 when
// it does not; another failure is the fatal "NO_MORE_QUEUE".
int WiCheckSem(int semid);

// Sends size - 4 body bytes of msg; 0, or -1 (errno set).  A signal during
// the send repeats it.
int WiSendMsg(int q, const WmFrame *msg, int size);
// Waits for a message of the type with at most size - 4 body bytes.  0 with
// *got set to the body bytes; 1 when a signal interrupted the wait; -1 on
// any other failure (errno set).
int WiReceiveMsg(int q, WmFrame *msg, int size, long type, int *got);
// Removes every waiting message of the type without waiting: 0 when it
// removed one, -1 when there was none.
int WiDrain(int q, long type);

// Remove a semaphore set or a queue; nothing for -1.
void WiRmSem(int semid);
void WiRmChannel(int q);
// The open flags for the terminal's device file.
void WiSetFOpen(int flags);

// The registration lock (semaphore 1).  wiLockRegistration waits at most
// the given seconds: true when the lock is held.
bool wiLockRegistration(int semid, int seconds);
void wiUnlockRegistration(int semid);

}  // namespace kv
