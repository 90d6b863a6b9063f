// action_test.cpp
//    Actions: a GlobalAction returns its function's result, an ObjectAction
//    calls the member on its object as the member pointer says (virtual
//    members dispatch to the object's class).
#include <memory>

#include <gtest/gtest.h>

#include "winapp/winobj/globalaction.h"
#include "winapp/winobj/objectaction.h"
#include "winapp/winobj/wovalues.h"

namespace kv {
namespace {

int calls = 0;
int32 accept()
{
    ++calls;
    return WO_ACCEPT;
}

class Base {
public:
    virtual ~Base() = default;
    virtual int32 run() { return WO_CONTINUE; }
    int32 plain() { return WO_NORESULT; }
    int count = 0;
};

class Derived : public Base {
public:
    int32 run() override
    {
        ++count;
        return WO_REPEAT;
    }
};

TEST(Actions, GlobalActionCallsItsFunction)
{
    calls = 0;
    std::unique_ptr<BaseAction> a = std::make_unique<GlobalAction>(accept);
    EXPECT_EQ(a->execute(), WO_ACCEPT);
    EXPECT_EQ(a->execute(), WO_ACCEPT);
    EXPECT_EQ(calls, 2);
}

TEST(Actions, ObjectActionCallsTheMember)
{
    Derived d;
    std::unique_ptr<BaseAction> virt = std::make_unique<ObjectAction<Base>>(&d, &Base::run);
    std::unique_ptr<BaseAction> plain = std::make_unique<ObjectAction<Base>>(&d, &Base::plain);
    EXPECT_EQ(virt->execute(), WO_REPEAT) << "the virtual member of the object's class";
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(plain->execute(), WO_NORESULT);
}

}  // namespace
}  // namespace kv
