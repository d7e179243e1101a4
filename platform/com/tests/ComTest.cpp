/*
 * Exercises GUID parsing and, through one object with a two-level interface chain and a sibling
 * interface, the reference counting of TComObject and ComPtr. A destructor counter shows when the
 * object dies.
 */
#include <gtest/gtest.h>

#include "platform/com/Com.h"

namespace {

struct IBase : IUnknown {
  static constexpr TGUID IID = TGUID::Parse("{11111111-2222-3333-4444-555555555555}");
  using InterfaceBase = IUnknown;
  virtual int Value() = 0;
};

struct IDerived : IBase {
  static constexpr TGUID IID = TGUID::Parse("{11111111-2222-3333-4444-666666666666}");
  using InterfaceBase = IBase;
  virtual int Twice() = 0;
};

struct IOther : IUnknown {
  static constexpr TGUID IID = TGUID::Parse("{AAAAAAAA-2222-3333-4444-666666666666}");
  using InterfaceBase = IUnknown;
  virtual int Other() = 0;
};

struct IMissing : IUnknown {
  static constexpr TGUID IID = TGUID::Parse("{BBBBBBBB-2222-3333-4444-666666666666}");
};

// Counts destructor runs; the test using it resets it first.
int gDestroyed = 0;

class TThing : public TComObject<IDerived, IOther> {
 public:
  int Value() override { return 21; }
  int Twice() override { return 42; }
  int Other() override { return 7; }
  ~TThing() override { ++gDestroyed; }
};

TEST(Com, GuidParsesAndPrints) {
  constexpr TGUID g = TGUID::Parse("{0123abcd-4567-89AB-cdef-0123456789ab}");
  EXPECT_EQ(g.ToString(), "{0123ABCD-4567-89AB-CDEF-0123456789AB}");
  EXPECT_TRUE(TGUID::Parse("not a guid").IsNull());
  // Only the last digit is bad, so the fields already parsed must be discarded too.
  EXPECT_TRUE(TGUID::Parse("{0123abcd-4567-89AB-cdef-0123456789aX}").IsNull());
}

TEST(Com, QueryInterfaceFindsBasesAndOthersAndCountsReferences) {
  gDestroyed = 0;
  {
    // The count goes from 0 to 1 here; the inner block ends all references before the final check.
    ComPtr<IDerived> d(new TThing);
    EXPECT_EQ(d->Twice(), 42);
    ComPtr<IBase> b = d.As<IBase>();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Value(), 21);
    // Crosses from one base subobject to its sibling, which QueryInterface resolves on the whole
    // object.
    ComPtr<IOther> o = b.As<IOther>();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->Other(), 7);
    EXPECT_FALSE(o.As<IMissing>());
    ComPtr<IUnknown> u = o.As<IUnknown>();
    ASSERT_TRUE(u);
    // IUnknown identity: every path to IUnknown gives the same pointer.
    EXPECT_EQ(u.Get(), d.As<IUnknown>().Get());
    // A non-null start value proves that a failed query clears the out-pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(d->QueryInterface(IMissing::IID, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(gDestroyed, 0);
  }
  EXPECT_EQ(gDestroyed, 1);
}

}  // namespace
