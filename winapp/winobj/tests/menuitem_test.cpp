// menuitem_test.cpp
//    MenuItem without a window: the hot-letter marker, the kinds of entry
//    and what choosing each returns.
#include <gtest/gtest.h>

#include "winapp/winobj/menuitem.h"

namespace kv {
namespace {

// The first marker is removed and the character after it is the hot
// letter; without a marker, or with one at the end, the first character.
TEST(MenuItem, HotLetterMarker)
{
    struct Case {
        const char *text;
        char marker;
        const char *shown;
        int hot;
    } cases[] = {
        {"~Open", '~', "Open", 0},
        {"Cl~ose", '~', "Close", 2},
        {"Save ~as ~copy", '~', "Save as ~copy", 5},
        {"Plain", '~', "Plain", 0},
        {"End~", '~', "End", 0},
        {"a&b", '&', "ab", 1},
        {"Nothing", '\0', "Nothing", -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        const MenuItem it(String(k.text), 4, k.marker, 0);
        EXPECT_STREQ(toCharPtr(it.getText()), k.shown);
        EXPECT_EQ(it.getNHKey(), k.hot);
        EXPECT_EQ(it.hotLetter(), k.hot < 0 ? '\0' : k.shown[k.hot]);
    }
}

int32 seven() { return 7; }

// Each kind answers only its own accessor; a null text is a separator
// whatever it was built as; choosing returns the code, the function's
// result, or -1.
TEST(MenuItem, KindsAndWhatChoosingReturns)
{
    MenuItem code(String("~Code"), 3, '~', 512);
    EXPECT_TRUE(code.isCod());
    EXPECT_EQ(code.retCod(), 3);
    EXPECT_EQ(code.retFunc(), nullptr);
    EXPECT_EQ(code.subMenu(), nullptr);
    EXPECT_EQ(code.getDspAttr(), 512);
    EXPECT_EQ(code.execute(), 3);

    MenuItem minus(String("Minus"), '~', 0);
    EXPECT_TRUE(minus.isCod());
    EXPECT_EQ(minus.execute(), -1);

    MenuItem fn(String("Fn"), seven);
    EXPECT_TRUE(fn.isFunc());
    EXPECT_EQ(fn.retCod(), -1);
    EXPECT_EQ(fn.execute(), 7);
    MenuItem noFn(String("None"), static_cast<MenuItem::Function>(nullptr));
    EXPECT_EQ(noFn.execute(), -1);

    for (const MenuItem &line : {MenuItem(String(), 5), MenuItem(String(""), seven, '~')}) {
        EXPECT_TRUE(line.isLine());
        EXPECT_EQ(line.getNHKey(), -1);
        EXPECT_EQ(line.retCod(), -1);
    }
    EXPECT_EQ(MenuItem(String(), 5).execute(), -1);

    MenuItem copy(code);
    copy.setSecText(String("F3"));
    EXPECT_STREQ(toCharPtr(copy.getText()), "Code");
    EXPECT_EQ(copy.getNHKey(), 0);
    EXPECT_EQ(copy.execute(), 3);
    EXPECT_TRUE(code.getSecText().isNull()) << "a copy is separate";
}

}  // namespace
}  // namespace kv
