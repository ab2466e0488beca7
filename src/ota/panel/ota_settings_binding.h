#pragma once

#include "face_config_control.h"
#include "ota_panel_settings.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

// The panel's settings as the operator last set them. The operation thread
// reads them while the GUI thread replaces one value at a time, and every
// change reaches the settings store at once under its key.
class OtaSettingsBinding
{
public:
    explicit OtaSettingsBinding(FaceConfigControl &store)
        : store_(store)
        , cfg(OtaPanelSettings::fromStore(store))
    {
    }

    // Reads every value again from the store.
    void reload()
    {
        OtaPanelSettings fresh = OtaPanelSettings::fromStore(store_);
        std::lock_guard<std::mutex> lock(mutex);
        cfg = std::move(fresh);
    }

    OtaPanelSettings settings() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cfg;
    }

    template <class T>
    T read(T OtaPanelSettings::*field) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cfg.*field;
    }

    // Takes a changed value and writes it to the store; an equal one is left.
    template <class T>
    void store(T OtaPanelSettings::*field, const char *key, const T &value)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (cfg.*field == value)
                return;
            cfg.*field = value;
        }
        FaceConfigControl::Value json;
        if constexpr (std::is_same_v<T, QString>)
            json = value.toStdString();
        else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>)
            json = FaceConfigControl::Value(std::vector<int>(value.begin(), value.end()));
        else
            json = value;
        store_.setConfig({{key, json}});
    }

private:
    FaceConfigControl &store_;
    mutable std::mutex mutex;
    OtaPanelSettings cfg;
};
