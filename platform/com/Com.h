// COM-style interfaces in plain C++: GUIDs, HRESULT codes, an IUnknown base with reference counts
// and QueryInterface, an implementation helper and a smart pointer.
//
// An interface is a struct with only pure virtual methods (in their fixed slot order), deriving
// from IUnknown or from another interface, that names its own GUID and its base:
//
//   struct IBlockDevice : IUnknown {
//     static constexpr TGUID IID = TGUID::Parse("{...}");
//     using InterfaceBase = IUnknown;
//     virtual HRESULT GetDeviceInfo(...) = 0;
//   };
//
// An object implements interfaces with TComObject<IFoo, IBar>, which answers QueryInterface for
// each listed interface and all its bases. Objects start with a count of 0; ComPtr takes the
// first reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::uint8_t D4[8] = {};

  // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional) at compile time or run time.
  // A malformed text at compile time does not compile; at run time it yields the null GUID.
  static constexpr TGUID Parse(const char* text) {
    TGUID g{};
    int i = 0;
    if (text[0] == '{') i = 1;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // Once a character does not fit, nothing further is read: the text may end right there.
    auto take = [&](int digits, bool& ok) -> std::uint32_t {
      std::uint32_t v = 0;
      if (!ok) return 0;
      for (int k = 0; k < digits; ++k) {
        int h = hex(text[i++]);
        if (h < 0) {
          ok = false;
          return 0;
        }
        v = v * 16 + static_cast<std::uint32_t>(h);
      }
      return v;
    };
    auto dash = [&](bool& ok) {
      if (ok && text[i++] != '-') ok = false;
    };
    bool ok = true;
    g.D1 = take(8, ok);
    dash(ok);
    g.D2 = static_cast<std::uint16_t>(take(4, ok));
    dash(ok);
    g.D3 = static_cast<std::uint16_t>(take(4, ok));
    dash(ok);
    g.D4[0] = static_cast<std::uint8_t>(take(2, ok));
    g.D4[1] = static_cast<std::uint8_t>(take(2, ok));
    dash(ok);
    for (int k = 2; k < 8; ++k) g.D4[k] = static_cast<std::uint8_t>(take(2, ok));
    if (!ok) return TGUID{};
    return g;
  }

  std::string ToString() const;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case
  bool IsNull() const { return *this == TGUID{}; }

  friend constexpr bool operator==(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int k = 0; k < 8; ++k)
      if (a.D4[k] != b.D4[k]) return false;
    return true;
  }
};

struct IUnknown {
  static constexpr TGUID IID = TGUID::Parse("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const TGUID& iid, void** obj) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

namespace orv::com {

template <class I>
concept HasInterfaceBase = requires { typename I::InterfaceBase; };

// Whether iid names interface I or one of its bases.
template <class I>
constexpr bool Implements(const TGUID& iid) {
  if (I::IID == iid) return true;
  if constexpr (HasInterfaceBase<I> && !std::is_same_v<I, IUnknown>) {
    return Implements<typename I::InterfaceBase>(iid);
  } else {
    return false;
  }
}

}  // namespace orv::com

// Implements IUnknown for an object offering the listed interfaces. The count is atomic: objects
// may be shared between threads. The object deletes itself when the count reaches 0.
template <class First, class... Rest>
class TComObject : public First, public Rest... {
 public:
  HRESULT QueryInterface(const TGUID& iid, void** obj) override {
    if (obj == nullptr) return E_POINTER;
    *obj = nullptr;
    if (iid == IUnknown::IID || orv::com::Implements<First>(iid)) {
      *obj = static_cast<First*>(this);
    } else {
      ((orv::com::Implements<Rest>(iid) && *obj == nullptr
            ? (*obj = static_cast<Rest*>(this), true)
            : false),
       ...);
    }
    if (*obj == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  std::uint32_t AddRef() override { return ++FRefCount; }
  std::uint32_t Release() override {
    std::uint32_t n = --FRefCount;
    if (n == 0) delete this;
    return n;
  }
  std::uint32_t RefCount() const { return FRefCount.load(); }

 protected:
  TComObject() = default;
  ~TComObject() override = default;

 private:
  std::atomic<std::uint32_t> FRefCount{0};
};

// Owning pointer to an interface: AddRef on copy, Release on destruction.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(T* p) : FPtr(p) {
    if (FPtr) FPtr->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.FPtr) {}
  ComPtr(ComPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& o) {
    if (this != &o) {
      ComPtr tmp(o);
      Swap(tmp);
    }
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    ComPtr tmp(std::move(o));
    Swap(tmp);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Takes over a reference the caller already owns (as an out-parameter hands it over).
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.FPtr = p;
    return r;
  }
  T* Detach() { return std::exchange(FPtr, nullptr); }

  void Reset() {
    if (FPtr) std::exchange(FPtr, nullptr)->Release();
  }
  void Swap(ComPtr& o) noexcept { std::swap(FPtr, o.FPtr); }

  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  T& operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

  // For out-parameters: releases the current pointer and hands out its address.
  T** Put() {
    Reset();
    return &FPtr;
  }

  // QueryInterface for another interface; empty when the object does not offer it.
  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> r;
    if (FPtr) {
      void* p = nullptr;
      if (SUCCEEDED(FPtr->QueryInterface(U::IID, &p))) r = ComPtr<U>::Attach(static_cast<U*>(p));
    }
    return r;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.FPtr == b.FPtr; }

 private:
  T* FPtr = nullptr;
};
