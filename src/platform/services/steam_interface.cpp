// The Steam stand-in: no network, no credentials; the answers come from StandIn.
#include "platform/services/steam_interface.h"

#include "tlib/base/tfilemanager.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"

namespace {
CSteamInterface::StandIn gStandIn;
}

CSteamInterface::StandIn CSteamInterface::setStandIn(const StandIn& answers)
{
    StandIn old = gStandIn;
    gStandIn = answers;
    return old;
}

CSteamInterface::StandIn CSteamInterface::standIn()
{
    return gStandIn;
}

CSteamInterface::CSteamInterface() : m_fileManager(new FileManagerWinPc()) {}

CSteamInterface::~CSteamInterface()
{
    m_available = false;
    delete m_fileManager;
    m_fileManager = nullptr;
}

bool CSteamInterface::init(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    // The user folders come first: the log, the options and the saves live there whether or
    // not the Steam client runs.
    ResourceManager::get().initUserFolders();
    if (!gStandIn.running) {
        TLog::printf(LOG_INFO, "Steam is not running");
        m_available = false;
        return false;
    }
    m_available = true;
    requestAuthTicket();
    return true;
}

void CSteamInterface::update(bool inGame)
{
    (void)inGame;
    if (!m_available)
        return;
    m_updates++;
}

bool CSteamInterface::isRunningOnSteamDeck()
{
    return m_available && gStandIn.steamDeck;
}

void CSteamInterface::requestAuthTicket()
{
    if (m_available)
        m_tickets++;
}
