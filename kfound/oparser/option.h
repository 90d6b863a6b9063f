// option.h
//    The command-line options a program declares: text, number and flag
//    options bound to the program's own variables.
//
// A program creates its options once, in the static cmdLine() of its root
// class, and hands them to its OptionParser (oparser.h), which owns them.
// Each option writes its default into the bound variable when it is built,
// so the variable is valid whether or not the option is given.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class wxPanel;  // graphical option editing: declared, never built in this suite

class Option {
public:
    // letter 0: no short letter.
    Option(int16 letter, const String &name, const String &desc);
    // The letter is the first character of the name (0 for an empty name).
    Option(const String &name, const String &desc);
    virtual ~Option();

    Option(const Option &) = delete;
    Option &operator=(const Option &) = delete;

    // Takes the value from the command line: negate for "--no-NAME", value
    // null for an option without a value.  The base does nothing.
    virtual void setValue(bool negate, const char *value);
    virtual bool hasArguments() const = 0;
    // The word shown in the help line for the value.
    virtual String argRep() const = 0;
    // Hooks for editing the option in a graphical panel; unused here.
    virtual void createItem(wxPanel *panel) = 0;
    virtual void assignItem() = 0;

    // The text shown in help: desc as it stands, or, for "[KEY]" and
    // "[KEY<tab>default]", the text of KEY in the program's message table.
    String description() const;
    // The long name.
    const String &sequence() const { return name_; }
    int16 letter() const { return letter_; }

private:
    int16 letter_;
    String name_;  // without the leading "--"
    String desc_;
};

// A text option, optionally restricted to a list of allowed values separated
// by VAL_SEPARATOR.  A value may be abbreviated to any unambiguous-or-first
// prefix of an allowed value; the variable then gets the value in full.
class StrOption : public Option {
public:
    static constexpr char VAL_SEPARATOR = '\t';
    // The index variable of options built without one.
    static int32 dummyVal;

    // allowed null: any value.  Each sets *var = def and *index = findVal(def).
    StrOption(String *var, const String &name, const String &desc, const String &def,
              const String &allowed);
    StrOption(String *var, const String &name, int16 letter, const String &desc, const String &def,
              const String &allowed);
    StrOption(String *var, int32 *index, const String &name, const String &desc, const String &def,
              const String &allowed);
    StrOption(String *var, int32 *index, const String &name, int16 letter, const String &desc,
              const String &def, const String &allowed);

    void setValue(bool negate, const char *value) override;
    bool hasArguments() const override { return true; }
    String argRep() const override { return "str"; }
    void createItem(wxPanel *) override {}
    void assignItem() override {}

    // Position (from 0) of value in the allowed list: an exact match first,
    // else the first allowed value that begins with value; -1 for neither or
    // a null value.
    int32 findVal(const String &value) const;

private:
    void init(const String &def);

    String *var_;
    int32 *index_;
    String allowed_;
    [[maybe_unused]] void *item_ = nullptr;  // graphical item slot; never filled
};

// A number option with an inclusive range.  The value must be a whole
// decimal number in the 32-bit range; anything else is a fatal "not valid"
// report, a number outside [min, max] a warning that keeps the default.
class NumOption : public Option {
public:
    NumOption(int32 *var, const String &name, const String &desc, int32 def, int32 min, int32 max);
    NumOption(int32 *var, const String &name, int16 letter, const String &desc, int32 def,
              int32 min, int32 max);

    void setValue(bool negate, const char *value) override;
    bool hasArguments() const override { return true; }
    String argRep() const override { return "num"; }
    void createItem(wxPanel *) override {}
    void assignItem() override {}

private:
    int32 *var_;
    int32 min_;
    int32 max_;
};

// A flag: given, it sets the variable to true; as "--no-NAME" to false.
class BoolOption : public Option {
public:
    BoolOption(bool *var, const String &name, const String &desc, bool def);
    BoolOption(bool *var, const String &name, int16 letter, const String &desc, bool def);

    void setValue(bool negate, const char *value) override;
    bool hasArguments() const override { return false; }
    String argRep() const override { return String(); }
    void createItem(wxPanel *) override {}
    void assignItem() override {}

private:
    bool *var_;
};

// The fatal report of a value an option refuses: the value, " argument not
// valid for ", the option's long name and " option.", shown as it stands.
void invalidOptionValue(const char *value, const String &name);

}  // namespace kv
