// A stand-in for a desktop's notification area on an X display, for the tests of the
// Collector's tray: it claims the system tray selection of screen 0
// ("_NET_SYSTEM_TRAY_S0") and announces it as a tray manager does, so that the X11
// platform of Qt finds a tray there. It docks nothing; an icon asking to be docked
// simply stays where it is. The claim ends with the object.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace qel::test {

class CFakeTrayHost {
 public:
  explicit CFakeTrayHost(const std::string &sDisplay) {
    int iScreen = 0;
    m_pConnection = ::xcb_connect(sDisplay.c_str(), &iScreen);
    if (::xcb_connection_has_error(m_pConnection) != 0) return;
    const xcb_screen_t *pScreen = ::xcb_setup_roots_iterator(::xcb_get_setup(m_pConnection)).data;
    if (pScreen == nullptr) return;
    m_window = ::xcb_generate_id(m_pConnection);
    ::xcb_create_window(m_pConnection, XCB_COPY_FROM_PARENT, m_window, pScreen->root, 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, pScreen->root_visual, 0, nullptr);
    const xcb_atom_t selection = Atom("_NET_SYSTEM_TRAY_S0");
    ::xcb_set_selection_owner(m_pConnection, m_window, selection, XCB_CURRENT_TIME);

    xcb_client_message_event_t announce;
    std::memset(&announce, 0, sizeof announce);
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = pScreen->root;
    announce.type = Atom("MANAGER");
    announce.data.data32[0] = XCB_CURRENT_TIME;
    announce.data.data32[1] = selection;
    announce.data.data32[2] = m_window;
    ::xcb_send_event(m_pConnection, 0, pScreen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                     reinterpret_cast<const char *>(&announce));

    xcb_get_selection_owner_reply_t *pOwner =
        ::xcb_get_selection_owner_reply(m_pConnection, ::xcb_get_selection_owner(m_pConnection, selection), nullptr);
    m_bOwner = pOwner != nullptr && pOwner->owner == m_window;
    std::free(pOwner);
  }
  ~CFakeTrayHost() {
    if (m_pConnection != nullptr) ::xcb_disconnect(m_pConnection);
  }
  CFakeTrayHost(const CFakeTrayHost &) = delete;
  CFakeTrayHost &operator=(const CFakeTrayHost &) = delete;

  // The selection is ours: a tray is there for every client of the display.
  bool Available() const { return m_bOwner; }

 private:
  xcb_atom_t Atom(const char *pName) {
    xcb_intern_atom_reply_t *pReply = ::xcb_intern_atom_reply(
        m_pConnection, ::xcb_intern_atom(m_pConnection, 0, static_cast<uint16_t>(std::strlen(pName)), pName), nullptr);
    const xcb_atom_t atom = pReply != nullptr ? pReply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(pReply);
    return atom;
  }

  xcb_connection_t *m_pConnection = nullptr;
  xcb_window_t m_window = 0;
  bool m_bOwner = false;
};

}  // namespace qel::test
