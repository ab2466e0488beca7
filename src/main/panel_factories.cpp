/*
 * Fixes the panel indices: 0 is Ota24gDlg, 1 is StationPanel.
 */
#include "panel_factories.h"

#include "main_window.h"
#include "ota_24g_dlg.h"
#include "station_panel.h"

std::vector<PanelFactory> panel_factories()
{
    return {panelOf<Ota24gDlg>(), panelOf<StationPanel>()};
}
