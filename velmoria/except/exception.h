// exception.h
//    Server errors: the objects a reply's error code turns into.
//
// A reply carries 0 or an error code 1..36 in its operation field (negative:
// the error is fatal at once).  The reply reader looks the code up in the
// prototype table, lets the prototype read its own fields from the
// connection, and records a clone as the process-wide current error.  These
// are not C++ exceptions: they are recorded, inspected and, when fatal,
// reported through the fatal-error path.
//
// The 36 classes are generated from one table (KV_SERVER_ERRORS below): code,
// class, base, message key, field kinds in wire order and message form, so a
// field order or a text form lives in exactly one place.
#pragma once

#include <array>
#include <concepts>
#include <type_traits>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "velmoria/conn/valuetypes.h"

namespace kv {

class Connection;
class Locked;

class Exception {
public:
    static constexpr int32 N_CODES = 37;  // 0 and the classes 1..36

    explicit Exception(int32 code = 0) : code_(code) {}
    Exception(const Exception &) = default;
    Exception &operator=(const Exception &) = delete;
    virtual ~Exception() = default;

    int32 code() const noexcept { return code_; }
    explicit operator int() const noexcept { return code_; }

    // The user-visible text, built afresh from the message file on each call.
    virtual String message() const { return String(); }
    // Reads / writes the fields in wire order.
    virtual void fill(Connection *) {}
    virtual void send(Connection *) const {}
    // Reports message() as a fatal error (never a format); does not return.
    [[noreturn]] void raise() const;
    virtual Exception *clone() const { return new Exception(code_); }
    virtual bool isPendNotification() const { return false; }
    virtual const Locked *getLocked() const { return nullptr; }

    // ---- the process-wide table and current error ----
    static void init(bool prototypes);
    static Exception *getException(unsigned short code);
    static Exception *last();
    static Exception *last(const Exception &e);
    static void clear();

private:
    int32 code_;
    static std::array<Exception *, N_CODES> table_;
    static Exception *last_;
};

// The fields of a generated error class and the text forms built from them.
class FieldException : public Exception {
public:
    // How message() is built from the key text K and the fields.
    enum class Form : char {
        A,   // K, blank, the field
        A2,  // K, blank, n, blank, n
        B,   // K, ": ", n
        P,   // K "(" n ")"
        P2,  // K "(" n ", " n ")"
        F,   // K as a format, the fields as arguments
        O,   // F with the owner, or the text of "UNKNOWNM" when it is empty
        X,   // the text field itself, or K when it is empty
        K,   // K alone
    };
    static constexpr int MAX_FIELDS = 4;

    struct Field {
        int32 l = -1;
        String s;
        Time t;
    };

    // Kinds: 'L' long, 'S' String, 'T' Time on the wire; 's' a String kept
    // locally only (never on the wire).
    const char *kinds() const noexcept { return kinds_; }
    const char *key() const noexcept { return key_; }
    Form form() const noexcept { return form_; }
    int nFields() const noexcept;
    const Field &field(int i) const { return f_[static_cast<std::size_t>(i)]; }

    String message() const override;
    void fill(Connection *c) override;
    void send(Connection *c) const override;

protected:
    FieldException(int32 code, const char *key, const char *kinds, Form form)
        : Exception(code), key_(key), kinds_(kinds), form_(form)
    {}
    FieldException(const FieldException &) = default;

    // Sets the fields in wire order from constructor arguments.
    void setField(int i, int32 v) { f_[static_cast<std::size_t>(i)].l = v; }
    void setField(int i, const String &v) { f_[static_cast<std::size_t>(i)].s = v; }
    void setField(int i, const char *v) { f_[static_cast<std::size_t>(i)].s = String(v); }
    void setField(int i, const Time &v) { f_[static_cast<std::size_t>(i)].t = v; }
    template <class... A>
    void setFields(const A &...a)
    {
        int i = 0;
        (setField(i++, a), ...);
    }

private:
    const char *key_;
    const char *kinds_;
    Form form_;
    std::array<Field, MAX_FIELDS> f_{};
};

// The pending notifications: the reply reader hands them to the
// notification handler and reads on.
class PendNotification : public FieldException {
public:
    bool isPendNotification() const override { return true; }

protected:
    PendNotification(int32 code, const char *key, const char *kinds, Form form)
        : FieldException(code, key, kinds, form)
    {}
    PendNotification(const PendNotification &) = default;
};

// code, class, base, key, field kinds in wire order, message form.
#define KV_SERVER_ERRORS(ROW)                                                      \
    ROW(1, DeadLock, FieldException, "DEADLOCK", "S", A)                           \
    ROW(2, LockTableFull, FieldException, "LOCKTABLEFULL", "L", A)                 \
    ROW(3, NoPrivilege, FieldException, "NOPRIVILEGE", "LL", A2)                   \
    ROW(4, Locked, FieldException, "LOCKED", "S", O)                               \
    ROW(5, NoIntegrity, FieldException, "NOINTEGRITY", "", K)                      \
    ROW(6, BeingUsed, FieldException, "BEINGUSED", "L", B)                         \
    ROW(7, NotifyTableFull, FieldException, "NOTIFYTABLEFULL", "L", A)             \
    ROW(8, BadVersion, FieldException, "BADVERSION", "L", A)                       \
    ROW(9, ClLockTableFull, FieldException, "CLLOCKTABLEFULL", "L", A)             \
    ROW(10, NoIndexes, FieldException, "NOINDEXES", "", K)                         \
    ROW(11, InvalidIndexNum, FieldException, "INVALIDINDEXNUM", "L", A)            \
    ROW(12, InvalidTable, FieldException, "INVALIDTABLE", "L", A)                  \
    ROW(13, InTrans, FieldException, "INTRANS", "", K)                             \
    ROW(14, NotInTrans, FieldException, "NOTINTRANS", "", K)                       \
    ROW(15, ModLocked, FieldException, "MODLOCKED", "S", O)                        \
    ROW(16, CantConvertTable, FieldException, "TRANSCORRUPT", "S", X)              \
    ROW(17, InvalidObjectId, FieldException, "INVALIDOBJECTID", "L", P)            \
    ROW(18, MsgOutOfBounds, FieldException, "MSGOUTOFBOUNDS", "L", P)              \
    ROW(19, InvalidClientId, FieldException, "INVALIDCLIENTID", "L", P)            \
    ROW(20, ShadowError, FieldException, "SHADOWERROR", "S", X)                    \
    ROW(21, Notification, FieldException, "NOTIFICATION", "", K)                   \
    ROW(22, InvalidMsgOnObject, FieldException, "INVALIDMSGONOBJECT", "LL", P2)    \
    ROW(23, TooManyClients, FieldException, "TOOMANYCLIENTS", "L", A)              \
    ROW(24, ServerIsDead, FieldException, "SERVERDEAD", "s", F)                    \
    ROW(25, IncompatibleVersions, FieldException, "INCOMPATIBLEVERSIONS", "LL", F) \
    ROW(26, InvalidForMirror, FieldException, "INVALIDFORMIRROR", "S", F)          \
    ROW(27, ZombieClient, FieldException, "ZOMBIECLIENT", "L", P)                  \
    ROW(28, DuplicatedKey, FieldException, "DUPLICATEDKEY", "SS", F)               \
    ROW(29, PendLockNotif, PendNotification, "PENDLOCKNOTIF", "SS", F)             \
    ROW(30, KeyDoesNotExist, FieldException, "KEYDOESNOTEXIST", "SS", F)           \
    ROW(31, InvalidTimeStamp, FieldException, "INVALIDTIMESTAMP", "STTT", F)       \
    ROW(32, OptTransCorrupt, FieldException, "OPTTRANSCORRUPT", "STT", F)          \
    ROW(33, InvalidLogin, FieldException, "INVALIDLOGIN", "SS", F)                 \
    ROW(34, TooManyAttachs, FieldException, "TOOMANYATTACHS", "L", F)              \
    ROW(35, InvalidData, FieldException, "INVALIDDATA", "S", F)                    \
    ROW(36, AdminMode, FieldException, "ADMINMODE", "S", F)

// One class per row: a default constructor (longs -1, texts and times null),
// one taking the fields in wire order, a copy constructor and clone().
#define KV_DECLARE_SERVER_ERROR(CODE, CLASS, BASE, KEY, KINDS, FORM)                      \
    class CLASS : public BASE {                                                           \
    public:                                                                               \
        static constexpr int32 CODE_ = CODE;                                              \
        CLASS() : BASE(CODE, KEY, KINDS, Form::FORM) {}                                   \
        template <class... A>                                                             \
        requires(sizeof...(A) >= 1 &&                                                     \
                 (!std::is_base_of_v<Exception, A> && ...)) explicit CLASS(const A &...a) \
            : CLASS()                                                                     \
        {                                                                                 \
            static_assert(sizeof...(A) <= sizeof(KINDS) - 1, "more fields than kinds");   \
            setFields(a...);                                                              \
        }                                                                                 \
        CLASS(const CLASS &) = default;                                                   \
        Exception *clone() const override { return new CLASS(*this); }                    \
        KV_SERVER_ERROR_EXTRA_##CLASS                                                     \
    };

// The members some classes add to their row.
#define KV_SERVER_ERROR_EXTRA_Locked            \
    String owner() const { return field(0).s; } \
    const Locked *getLocked() const override { return this; }
#define KV_SERVER_ERROR_EXTRA_ModLocked explicit ModLocked(const Locked &l);
#define KV_SERVER_ERROR_EXTRA_DeadLock
#define KV_SERVER_ERROR_EXTRA_LockTableFull
#define KV_SERVER_ERROR_EXTRA_NoPrivilege
#define KV_SERVER_ERROR_EXTRA_NoIntegrity
#define KV_SERVER_ERROR_EXTRA_BeingUsed
#define KV_SERVER_ERROR_EXTRA_NotifyTableFull
#define KV_SERVER_ERROR_EXTRA_BadVersion
#define KV_SERVER_ERROR_EXTRA_ClLockTableFull
#define KV_SERVER_ERROR_EXTRA_NoIndexes
#define KV_SERVER_ERROR_EXTRA_InvalidIndexNum
#define KV_SERVER_ERROR_EXTRA_InvalidTable
#define KV_SERVER_ERROR_EXTRA_InTrans
#define KV_SERVER_ERROR_EXTRA_NotInTrans
#define KV_SERVER_ERROR_EXTRA_CantConvertTable
#define KV_SERVER_ERROR_EXTRA_InvalidObjectId
#define KV_SERVER_ERROR_EXTRA_MsgOutOfBounds
#define KV_SERVER_ERROR_EXTRA_InvalidClientId
#define KV_SERVER_ERROR_EXTRA_ShadowError
#define KV_SERVER_ERROR_EXTRA_Notification
#define KV_SERVER_ERROR_EXTRA_InvalidMsgOnObject
#define KV_SERVER_ERROR_EXTRA_TooManyClients
#define KV_SERVER_ERROR_EXTRA_ServerIsDead
#define KV_SERVER_ERROR_EXTRA_IncompatibleVersions
#define KV_SERVER_ERROR_EXTRA_InvalidForMirror
#define KV_SERVER_ERROR_EXTRA_ZombieClient
#define KV_SERVER_ERROR_EXTRA_DuplicatedKey
#define KV_SERVER_ERROR_EXTRA_PendLockNotif
#define KV_SERVER_ERROR_EXTRA_KeyDoesNotExist
#define KV_SERVER_ERROR_EXTRA_InvalidTimeStamp
#define KV_SERVER_ERROR_EXTRA_OptTransCorrupt
#define KV_SERVER_ERROR_EXTRA_InvalidLogin
#define KV_SERVER_ERROR_EXTRA_TooManyAttachs
#define KV_SERVER_ERROR_EXTRA_InvalidData
#define KV_SERVER_ERROR_EXTRA_AdminMode

KV_SERVER_ERRORS(KV_DECLARE_SERVER_ERROR)

}  // namespace kv
