// socbase client stub: the lock-object wrappers.
#include "ctxclient.h"
#include "ctxclient_state.h"

ILock *CtxClient_CreateLock3(CtxLockType type, DWORD timeout, const WCHAR *name)
{
    // Bind returns an untyped FARPROC, so this cast must match PXA_CTX_CreateLock3's signature in
    // socbase.h.
    auto entry = reinterpret_cast<ILock *(*)(CtxLockType, DWORD, const WCHAR *)>(
        ctxclient::Bind(ctxclient::kCreateLock3));
    // An unreachable export gives CTX_INVALID_LOCK, which is not NULL.
    return entry ? entry(type, timeout, name) : CTX_INVALID_LOCK;
}

BOOL CtxClient_DoLock(ILock *lock)
{
    auto entry = reinterpret_cast<BOOL (*)(ILock *)>(ctxclient::Bind(ctxclient::kDoLock));
    // FALSE also covers a library or export not yet reached; Bind retries the lookup on every call
    // until it caches an address.
    return entry ? entry(lock) : FALSE;
}

BOOL CtxClient_DoUnlock(ILock *lock)
{
    auto entry = reinterpret_cast<BOOL (*)(ILock *)>(ctxclient::Bind(ctxclient::kDoUnlock));
    return entry ? entry(lock) : FALSE;
}
