// The property suite's storage rules, called through the table a plug-in gets.
#include <gtest/gtest.h>

#include <string>

#include "host/ofx_host.h"
#include "host/testing/fault_injector.h"

namespace velmora::host {
namespace {

// Drives a host property set through the C function table that fetchSuite returns, then checks
// both the status codes and the set's own C++ accessors. The shared set is built with false, so
// names it does not define are refused; tests that need names created on the fly build a second
// set with true. gtest makes a new fixture object per test, so the four properties defined in
// SetUp start from their defaults each time. A null suite stops the test in SetUp, before a body
// can call through the pointer.
class PropertySuiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        suite = static_cast<const OfxPropertySuiteV1*>(host.fetchSuite(kOfxPropertySuite, 1));
        ASSERT_NE(suite, nullptr);
        set.defineInt("count", {7});
        set.defineDouble("scale", {1.0, 2.0});
        set.defineString("names", {"a", "b", "c"});
        set.definePointer("data", {nullptr});
    }

    Host host;
    // Declared after host because members are destroyed in reverse order: the set, which was given
    // the host's address, goes first.
    PropertySet set{&host, false};
    const OfxPropertySuiteV1* suite = nullptr;
};

TEST_F(PropertySuiteTest, GettersAnswerTheStatusOfTheirMistake) {
    const OfxPropertySetHandle h = set.handle();
    int i = 0;
    double d = 0.0;
    char* s = nullptr;
    void* p = nullptr;
    // The calls run while this array is being initialised, in row order, before the loop compares
    // a single status. The row asking for four strings passes the address of one char*, so the
    // refusal has to come before anything is written through it.
    struct Case {
        const char* what;
        OfxStatus got;
        OfxStatus expected;
    } cases[] = {
        {"unknown int", suite->propGetInt(h, "missing", 0, &i), kOfxStatErrUnknown},
        {"unknown dimension", suite->propGetDimension(h, "missing", &i), kOfxStatErrUnknown},
        {"index -1", suite->propGetInt(h, "count", -1, &i), kOfxStatErrBadIndex},
        {"index = dimension", suite->propGetDouble(h, "scale", 2, &d), kOfxStatErrBadIndex},
        {"N beyond dimension", suite->propGetStringN(h, "names", 4, &s), kOfxStatErrBadIndex},
        {"int read as double", suite->propGetDouble(h, "count", 0, &d), kOfxStatErrValue},
        {"string read as pointer", suite->propGetPointer(h, "names", 0, &p), kOfxStatErrValue},
        {"foreign handle", suite->propGetInt(reinterpret_cast<OfxPropertySetHandle>(&i), "count", 0, &i),
         kOfxStatErrBadHandle},
        {"last index", suite->propGetString(h, "names", 2, &s), kOfxStatOK},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    // Relies on the successful read being the last row: it leaves names[2] in s, after the earlier
    // string call was refused.
    EXPECT_STREQ(s, "c");
}

TEST_F(PropertySuiteTest, SettersGrowByOneAndKeepTheKind) {
    const OfxPropertySetHandle h = set.handle();
    EXPECT_EQ(suite->propSetString(h, "names", 3, "d"), kOfxStatOK);  // appends
    // The append above raised the dimension to 4, so index 4 would be the next one accepted and 5
    // is one too far.
    EXPECT_EQ(suite->propSetString(h, "names", 5, "f"), kOfxStatErrBadIndex);  // leaves a gap
    // The kind is fixed by the definition: an int is refused by a double property rather than
    // converted, even where the value would fit.
    EXPECT_EQ(suite->propSetInt(h, "scale", 0, 1), kOfxStatErrValue);
    EXPECT_EQ(suite->propSetInt(h, "invented", 0, 1), kOfxStatErrUnknown);  // host-described set
    // The refused calls must leave no trace: no padding entry in names, no changed scale and no
    // new property.
    EXPECT_EQ(set.getStrings("names"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(set.getDoubles("scale"), (std::vector<double>{1.0, 2.0}));
    EXPECT_FALSE(set.has("invented"));

    PropertySet open(&host, true);
    // An absent name counts as dimension 0, so even in an open set the first write has to use
    // index 0. The refused write comes first to show that index 1 cannot create the property.
    EXPECT_EQ(suite->propSetInt(open.handle(), "invented", 1, 4), kOfxStatErrBadIndex);
    EXPECT_EQ(suite->propSetInt(open.handle(), "invented", 0, 4), kOfxStatOK);
    EXPECT_EQ(open.getInts("invented"), std::vector<int>{4});
}

TEST_F(PropertySuiteTest, NVariantsResetAndDimensionRoundTrip) {
    const OfxPropertySetHandle h = set.handle();
    const int rect[4] = {-3, -2, 5, 9};
    // count was defined with a single value, so this one call also grows it from dimension 1 to 4.
    ASSERT_EQ(suite->propSetIntN(h, "count", 4, rect), kOfxStatOK);
    int back[4] = {};
    ASSERT_EQ(suite->propGetIntN(h, "count", 4, back), kOfxStatOK);
    EXPECT_EQ(std::vector<int>(back, back + 4), std::vector<int>(rect, rect + 4));
    int dim = 0;
    suite->propGetDimension(h, "count", &dim);
    EXPECT_EQ(dim, 4);

    ASSERT_EQ(suite->propReset(h, "count"), kOfxStatOK);
    // Reset restores the defined default and its dimension too: one value, 7, and not 7 followed
    // by leftovers of the rectangle.
    EXPECT_EQ(set.getInts("count"), std::vector<int>{7});

    const char* words[] = {"x", "y"};
    ASSERT_EQ(suite->propSetStringN(h, "names", 2, words), kOfxStatOK);
    EXPECT_EQ(set.getStrings("names"), (std::vector<std::string>{"x", "y", "c"}));  // N writes 0..N-1 only
}

// A plug-in may hold a returned string while it reads and writes other properties.
TEST_F(PropertySuiteTest, ReturnedStringSurvivesOtherCallsOnTheSet) {
    PropertySet open(&host, true);
    open.defineString("short", {"sso"});
    char* kept = nullptr;
    ASSERT_EQ(suite->propGetString(open.handle(), "short", 0, &kept), kOfxStatOK);
    // A string as short as this one is usually kept inside the std::string object itself, so
    // moving that object would move its characters and leave kept dangling. Adding 200 names gives
    // the set reason to rearrange its storage, and the repeated read of p0 would overwrite a
    // buffer shared between returned strings.
    for (int i = 0; i < 200; ++i) {
        suite->propSetString(open.handle(), ("p" + std::to_string(i)).c_str(), 0, "value");
        char* other = nullptr;
        suite->propGetString(open.handle(), "p0", 0, &other);
    }
    EXPECT_STREQ(kept, "sso");
}

TEST_F(PropertySuiteTest, WritesAreLoggedInCallOrderWithTheirStatus) {
    const OfxPropertySetHandle h = set.handle();
    suite->propSetInt(h, "count", 0, 3);
    suite->propSetString(h, "invented", 0, "x");
    const double pair[2] = {0.25, 4.0};
    suite->propSetDoubleN(h, "scale", 2, pair);

    const std::vector<PropertyWrite> writes = set.writes();
    // Three calls give four entries, because an N write is logged once per element: count, the
    // refused invented, scale[0] and scale[1].
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].name, "count");
    EXPECT_EQ(writes[0].value, "3");
    // A refused write is logged as well, with the status the caller got.
    EXPECT_EQ(writes[1].status, kOfxStatErrUnknown);
    EXPECT_EQ(writes[2].index, 0);
    EXPECT_EQ(writes[2].value, "0.25");
    EXPECT_EQ(writes[3].index, 1);
    EXPECT_EQ(writes[3].value, "4");
}

TEST_F(PropertySuiteTest, NamedFaultsOverrideTheAnswer) {
    testing::FaultInjector faults(host);
    faults.failPropertySetter("count", kOfxStatErrMemory);
    faults.failPropertyGetter("names", kOfxStatFailed);
    char* s = nullptr;
    EXPECT_EQ(suite->propSetInt(set.handle(), "count", 0, 9), kOfxStatErrMemory);
    EXPECT_EQ(suite->propGetString(set.handle(), "names", 0, &s), kOfxStatFailed);
    // A setter made to fail must not store its value: count keeps the default 7, not 9.
    EXPECT_EQ(set.getInt("count"), 7);
    EXPECT_EQ(s, nullptr);
}

}  // namespace
}  // namespace velmora::host
