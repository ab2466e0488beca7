/*
 * Turns the failure kind of a port that would not open into a translated reason and hint; texts no
 * case fills in stay empty.
 */
#include "ota_port_error_text.h"

#include "language_control.h"

OtaPortErrorText describePortError(const PortOpenError &error, const LanguageControl &language)
{
    const auto text = [&](const char *key) { return language.getStr(QLatin1String(key)); };
    OtaPortErrorText out;
    switch (error.kind) {
    case PortOpenFailure::None:
        break;
    case PortOpenFailure::Busy:
        out.reason = text("port_busy");
        break;
    case PortOpenFailure::PermissionDenied:
        out.reason = text("port_denied");
        // The reason names the group whenever it is known, while the hint depends on group_hint
        // alone.
        if (!error.group.isEmpty())
            out.reason += QLatin1Char(' ') + text("port_group").arg(error.group);
        if (error.group_hint)
            out.hint = text("port_group_hint").arg(error.group);
        break;
    case PortOpenFailure::Missing:
        out.reason = text("port_missing");
        break;
    // Without a system message the reason stays empty here.
    case PortOpenFailure::Other:
        if (!error.system_message.isEmpty())
            out.reason = text("port_failed").arg(error.system_message);
        break;
    }
    return out;
}
