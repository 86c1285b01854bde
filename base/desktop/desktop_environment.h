// The desktop appearance switches a session may turn off (wallpaper, font smoothing, effects)
// for as long as it lasts. A setting stays absent until the first request that disables
// something; every change reverts everything first and then applies what is off.
// Threading: the capture thread.

#ifndef BASE_DESKTOP_DESKTOP_ENVIRONMENT_H
#define BASE_DESKTOP_DESKTOP_ENVIRONMENT_H

#include <QObject>

#include <optional>

namespace base {

class DesktopEnvironment : public QObject
{
    Q_OBJECT

public:
    ~DesktopEnvironment() override = default;

    void setWallpaper(bool enabled);
    void setFontSmoothing(bool enabled);
    void setEffects(bool enabled);

    const std::optional<bool>& wallpaper() const { return wallpaper_; }
    const std::optional<bool>& fontSmoothing() const { return font_smoothing_; }
    const std::optional<bool>& effects() const { return effects_; }

    virtual void disableWallpaper() = 0;
    virtual void disableFontSmoothing() = 0;
    virtual void disableEffects() = 0;
    virtual void revertAll() = 0;

protected:
    explicit DesktopEnvironment(QObject* parent) : QObject(parent) {}

    void applyNewSettings();

private:
    std::optional<bool> wallpaper_;
    std::optional<bool> font_smoothing_;
    std::optional<bool> effects_;
};

} // namespace base

#endif // BASE_DESKTOP_DESKTOP_ENVIRONMENT_H
