// The port menu's "Profile" submenu: the device profiles found in the profile folders, the
// built-in device first. TfrmMain's profile handlers are defined in profilemenu.cpp.
#pragma once

#include <QString>

namespace tolv {

// A menu item showing `text` as it is: a lone "&" would mark the next letter as the item's
// shortcut and vanish from the caption.
QString menuCaption(QString text);

}  // namespace tolv
