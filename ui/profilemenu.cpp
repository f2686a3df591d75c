/*
 * Builds the port menu's profile submenu and puts a picked profile into force. The folders to
 * search come from profileFolders(), both when the menu is filled and when a name is loaded. A
 * click runs chooseProfile(), which parses first and only then changes the window's name, speed
 * and session, so a file that fails to load leaves the previous profile working. The window title
 * and the popup's check marks are refreshed last, from the state just set.
 */
#include "ui/profilemenu.h"

#include <QMenu>
#include <memory>
#include <utility>

#include "platform/fileio.h"
#include "platform/folders.h"
#include "session/profilelibrary.h"
#include "ui/fMain.h"

namespace tolv {

QString menuCaption(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

std::vector<std::filesystem::path> TfrmMain::profileFolders() const {
    // Folders given in the environment win over those derived from the program's path; the plain
    // default search is used when neither is set.
    if (env_.profileFolders)
        return *env_.profileFolders;
    if (env_.exePath)
        return tolv::profileFolders(utf8Path(*env_.exePath), defaultConfigFolder());
    return tolv::profileFolders();
}

void TfrmMain::addProfileMenu() {
    // Only once there is a choice: without profile files the menu stays as it always was.
    if (profileName_.empty() && !keptProfile_ && findProfiles(profileFolders()).empty())
        return;
    profileMenuShown_ = true;
    popSS->addSeparator();
    QMenu* menu = popSS->addMenu(QStringLiteral("Profile"));
    // Looked for again when the menu opens, so a profile saved meanwhile is offered.
    const auto fill = [this, menu] {
        // The items are rebuilt with their check marks, so a mark left by a click on a profile
        // that failed to load is gone at the next opening.
        menu->clear();
        const auto add = [this, menu](const QString& text, const std::string& name) {
            QAction* action = menu->addAction(text);
            action->setCheckable(true);
            // While keptProfile_ is set no item is checked; chooseProfile() resets it. The
            // built-in device has the empty name.
            action->setChecked(!keptProfile_ && name == profileName_);
            connect(action, &QAction::triggered, this, [this, name] { chooseProfile(name, true); });
            return action;
        };
        add(QString::fromStdString(builtinProfile().name), {});
        for (const FoundProfile& found : findProfiles(profileFolders())) {
            QAction* action = add(menuCaption(QString::fromStdString(found.name)), found.name);
            if (found.error) {
                action->setEnabled(false);
                action->setToolTip(QString::fromStdString(found.error->message()));
            }
        }
    };
    // aboutToShow refills the menu at each opening; the direct call below gives it entries before
    // the first one.
    connect(menu, &QMenu::aboutToShow, this, fill);
    fill();
}

bool TfrmMain::chooseProfile(const std::string& name, bool byUser) {
    ProfileParse parsed = loadProfile(name, profileFolders());
    if (!parsed.profile) {
        AddLog("Error: " + parsed.error.message());
        return false;
    }
    keptProfile_.reset();
    profileName_ = name;
    auto profile = std::make_shared<const DeviceProfile>(std::move(*parsed.profile));
    // The speed item offers the profile's speed; without a port no speed is chosen yet.
    if (portMenu_.setSpeed(profile->line.speed))
        session.setBaud(profile->line.speed);
    session.setProfile(profile);
    if (stBar != nullptr)
        stBar->setPanelText(StatusBar::kBaudPanel, std::to_string(FBaud()));
    showProfile();
    syncPopupChecks();
    // Falling back to the built-in device without a user's click is not logged.
    if (byUser || !name.empty()) {
        AddLog("Profile: " + session.profile().name + " (" + lineSettingsText(session.line()) +
               ", every " + std::to_string(session.profile().periodMs) + " ms, " +
               std::to_string(session.profile().steps.size()) + " steps)");
    }
    return true;
}

void TfrmMain::showProfile() {
    setWindowTitle(profileName_.empty() ? title_
                                        : title_ + QStringLiteral("  -  ") +
                                              QString::fromStdString(session.profile().name));
}

}  // namespace tolv
