// The two ways a Steam answer reaches the object that asked: a callback object (one owner, one
// callback id, registered from construction or, when manual, from arming to the first answer)
// and a call-result object (one owner, one pending call handle). Both are members of their
// owner, run only inside SteamAPI_RunCallbacks on the main thread, and unregister themselves
// when they are destroyed, so no answer can reach a destroyed owner.
//
//   SteamCallback<CSteamInterface, steam::AuthTicketResponse> mTicket{this, &CSteamInterface::onTicket, 163};
//   SteamCallResult<CPublishedItem, steam::CreateItemResult> mCreate{this, &CPublishedItem::onCreated};
//   mCreate.arm(ugc->CreateItem(app, 0));
#pragma once

#include "platform/steam/steam_api.h"

template <typename Owner, typename Record>
class SteamCallback : public steam::CallbackBase {
public:
    using Handler = void (Owner::*)(const Record& record);

    // A manual callback registers only when armed.
    SteamCallback(Owner* owner, Handler handler, int32_t id, bool manual = false)
        : m_owner(owner), m_handler(handler), m_id(id)
    {
        if (!manual)
            arm();
    }
    ~SteamCallback() override { disarm(); }
    SteamCallback(const SteamCallback&) = delete;
    SteamCallback& operator=(const SteamCallback&) = delete;

    void arm()
    {
        if (m_registered)
            return;
        m_registered = true;
        SteamAPI_RegisterCallback(this, m_id);
    }
    void disarm()
    {
        if (!m_registered)
            return;
        m_registered = false;
        SteamAPI_UnregisterCallback(this);
    }
    bool isArmed() const { return m_registered; }

    void run(const void* data, bool ioFailure, steam::ApiCall call) override
    {
        (void)ioFailure;
        (void)call;
        (m_owner->*m_handler)(*static_cast<const Record*>(data));
    }

private:
    Owner* m_owner;
    Handler m_handler;
    int32_t m_id;
    bool m_registered = false;
};

template <typename Owner, typename Record>
class SteamCallResult : public steam::CallbackBase {
public:
    using Handler = void (Owner::*)(const Record& record, bool ioFailure);

    SteamCallResult(Owner* owner, Handler handler) : m_owner(owner), m_handler(handler) {}
    ~SteamCallResult() override { cancel(); }
    SteamCallResult(const SteamCallResult&) = delete;
    SteamCallResult& operator=(const SteamCallResult&) = delete;

    // Waits for the call's result; a call still pending is given up first.
    void arm(steam::ApiCall call)
    {
        cancel();
        m_call = call;
        if (call != 0)
            SteamAPI_RegisterCallResult(this, call);
    }
    void cancel()
    {
        if (m_call == 0)
            return;
        SteamAPI_UnregisterCallResult(this, m_call);
        m_call = 0;
    }
    bool isPending() const { return m_call != 0; }

    void run(const void* data, bool ioFailure, steam::ApiCall call) override
    {
        if (call != m_call)
            return;  // the result of a call this object gave up
        m_call = 0;
        (m_owner->*m_handler)(*static_cast<const Record*>(data), ioFailure);
    }

private:
    Owner* m_owner;
    Handler m_handler;
    steam::ApiCall m_call = 0;
};
