// objectaction.h
//    ObjectAction<T>: an action that calls a member function of an object
//    of class T (virtually or not, as the member pointer says).  Each class
//    that hands its own members to buttons names its action after itself:
//        using MsgBoxObjectAction = ObjectAction<MsgBox>;
#pragma once

#include "winapp/winobj/baseaction.h"

namespace kv {

template <class T>
class ObjectAction : public BaseAction {
public:
    using Member = int32 (T::*)();
    ObjectAction(T *object, Member member) : object_(object), member_(member) {}
    int32 execute() override { return (object_->*member_)(); }
    ~ObjectAction() override = default;

private:
    T *object_;
    Member member_;
};

}  // namespace kv
