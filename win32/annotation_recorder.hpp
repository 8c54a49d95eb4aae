#pragma once
// A stand-in for the system's accessibility annotation service, for tests:
// it keeps what windows tell it, where the system's own (wine's) keeps nothing.

#include "utf16.hpp"

#include <windows.h>
#include <objbase.h>
#include <oleacc.h>

#include <map>
#include <string>

namespace blevox {

// Stands in for the system's annotation service while a test runs, and
// keeps what the windows tell it about their OBJID_CLIENT objects.
class AnnotationRecorder final : public IAccPropServices {
public:
    struct Said {
        long role = 0;
        std::string name, description;
        int elsewhere = 0;  // annotations of any other object or property
    };
    std::map<HWND, Said> said;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid != IID_IUnknown && iid != IID_IAccPropServices) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IAccPropServices*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE SetHwndProp(HWND hwnd, DWORD object, DWORD child, MSAAPROPID property,
                                          VARIANT value) override
    {
        Said& s = said[hwnd];
        if (object == DWORD(OBJID_CLIENT) && child == CHILDID_SELF && property == PROPID_ACC_ROLE &&
            value.vt == VT_I4)
            s.role = value.lVal;
        else ++s.elsewhere;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHwndPropStr(HWND hwnd, DWORD object, DWORD child, MSAAPROPID property,
                                             LPCWSTR text) override
    {
        Said& s = said[hwnd];
        const bool self = object == DWORD(OBJID_CLIENT) && child == CHILDID_SELF;
        if (self && property == PROPID_ACC_NAME) s.name = Narrow(text);
        else if (self && property == PROPID_ACC_DESCRIPTION) s.description = Narrow(text);
        else ++s.elsewhere;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetPropValue(const BYTE*, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPropServer(const BYTE*, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                            AnnoScope) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ClearProps(const BYTE*, DWORD, const MSAAPROPID*, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                                AnnoScope) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ClearHwndProps(HWND, DWORD, DWORD, const MSAAPROPID*, int) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ComposeHwndIdentityString(HWND, DWORD, DWORD, BYTE**, DWORD*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DecomposeHwndIdentityString(const BYTE*, DWORD, HWND*, DWORD*, DWORD*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetHmenuProp(HMENU, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHmenuPropStr(HMENU, DWORD, MSAAPROPID, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHmenuPropServer(HMENU, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                                 AnnoScope) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ClearHmenuProps(HMENU, DWORD, const MSAAPROPID*, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ComposeHmenuIdentityString(HMENU, DWORD, BYTE**, DWORD*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DecomposeHmenuIdentityString(const BYTE*, DWORD, HMENU*, DWORD*) override
    {
        return E_NOTIMPL;
    }
};

// Hands out the recorder to whoever in this process asks for the system's
// annotation service, from registration to revocation.
class RecorderFactory final : public IClassFactory {
public:
    explicit RecorderFactory(AnnotationRecorder& recorder) : recorder_(recorder)
    {
        registered_ = SUCCEEDED(CoRegisterClassObject(CLSID_AccPropServices, this, CLSCTX_INPROC_SERVER,
                                                      REGCLS_MULTIPLEUSE, &cookie_));
    }
    ~RecorderFactory()
    {
        if (registered_) CoRevokeClassObject(cookie_);
    }
    bool registered() const { return registered_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (outer) return CLASS_E_NOAGGREGATION;
        return recorder_.QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    AnnotationRecorder& recorder_;
    DWORD cookie_ = 0;
    bool registered_ = false;
};

}  // namespace blevox
