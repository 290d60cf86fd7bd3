// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/modem_lines.h"

#include "platform/messages.h"

namespace vadrel::serial {

ModemLines::ModemLines(Connection& connection, ModemLineControls controls)
    : connection_(connection), c_(std::move(controls)) {}

void ModemLines::showmodstat() {
    if (uint32_t status = 0; GetCommModemStatus(connection_.hComPort, status))
        modemStat = status;
    else
        messages().showMessage("Fehler beim Modemstatus");
    ctsOn = (modemStat & MS_CTS_ON) ? 1 : 0;
    dsrOn = (modemStat & MS_DSR_ON) ? 1 : 0;
    ringOn = (modemStat & MS_RING_ON) ? 1 : 0;
    rlsdOn = (modemStat & MS_RLSD_ON) ? 1 : 0;
    c_.showLamps({ctsOn == 1, dsrOn == 1, ringOn == 1, rlsdOn == 1});
}

void ModemLines::sendShownLines() {
    const PortHandle& port = connection_.hComPort;
    if (!port) return;
    EscapeCommFunction(port, c_.dtrChecked() ? LineCommand::SETDTR : LineCommand::CLRDTR);
    EscapeCommFunction(port, c_.rtsChecked() ? LineCommand::SETRTS : LineCommand::CLRRTS);
    if (c_.breakChecked())
        SetCommBreak(port);
    else
        ClearCommBreak(port);
}

void ModemLines::cDTRClick() {
    EscapeCommFunction(connection_.hComPort,
                       c_.dtrChecked() ? LineCommand::SETDTR : LineCommand::CLRDTR);
    showmodstat();
}

void ModemLines::cRTSClick() {
    EscapeCommFunction(connection_.hComPort,
                       c_.rtsChecked() ? LineCommand::SETRTS : LineCommand::CLRRTS);
    showmodstat();
}

void ModemLines::cBreakClick() {
    if (c_.breakChecked())
        SetCommBreak(connection_.hComPort);
    else
        ClearCommBreak(connection_.hComPort);
    showmodstat();
}

}  // namespace vadrel::serial
