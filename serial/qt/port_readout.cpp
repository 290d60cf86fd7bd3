// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/qt/port_readout.h"

#include "platform/messages.h"
#include "platform/textconv.h"
#include "serial/connection.h"

namespace vadrel::serial {

namespace {
std::string hexByte(char c) {
    return intToHex(static_cast<unsigned char>(c));
}

void setAutoSizedText(QLabel* label, const std::string& text) {
    label->setText(QString::fromStdString(text));
    label->adjustSize();
}
}  // namespace

SettingsText formatSettings(const Dcb& dcb, char& parityChar, std::string& stopBitsStr) {
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    if (dcb.parity < 5) parityChar = kParity[dcb.parity];
    static const char* const kStopBits[] = {"1", "1.5", "2"};
    if (dcb.stopBits < 3) stopBitsStr = kStopBits[dcb.stopBits];

    SettingsText text;
    text.settings = "Baudrate " + intToStr(static_cast<int32_t>(dcb.baudRate)) +
                    " flags=" + intToHex(dcb.flags) + " XonLim=" + intToHex(dcb.xonLim) +
                    " XoffLim=" + intToHex(dcb.xoffLim) + " size=" + intToStr(dcb.byteSize) +
                    " Parity=" + std::string(1, parityChar) + " Stopbits=" + stopBitsStr +
                    " res1=" + intToHex(dcb.wReserved) + " res2=" + intToHex(dcb.wReserved1);
    text.characters = "characters: Xon=$" + hexByte(dcb.xonChar) + ",Xoff=$" +
                      hexByte(dcb.xoffChar) + ",Error=$" + hexByte(dcb.errorChar) + ",Eof=$" +
                      hexByte(dcb.eofChar) + ",Evt=$" + hexByte(dcb.evtChar);
    return text;
}

PortReadout::PortReadout(const Connection& connection, QLineEdit* eCOM, QLabel* lCommstr0,
                         QLabel* lCommstr1, QLabel* lCommstr2, tmypanel* ledPanel,
                         ModemLines& modemLines)
    : connection_(connection),
      eCOM_(eCOM),
      lCommstr0_(lCommstr0),
      lCommstr1_(lCommstr1),
      lCommstr2_(lCommstr2),
      ledPanel_(ledPanel),
      modemLines_(modemLines) {}

void PortReadout::ShowCom() {
    Dcb read;
    if (GetCommState(connection_.hComPort, read))
        comDcb = read;
    else
        messages().showMessage("Fehler beim GetCommState");
    const SettingsText text = formatSettings(comDcb, parityChar, stopBitsStr);
    setAutoSizedText(lCommstr0_, "COM" + eCOM_->text().toStdString());
    setAutoSizedText(lCommstr1_, text.settings);
    setAutoSizedText(lCommstr2_, text.characters);
    static const char* const kLampNames[] = {"CTS", "DSR", "Ring", "RLSD"};
    for (size_t i = 0; i < ledPanel_->LEDs.size() && i < 4; ++i)
        ledPanel_->LEDs[i].Caption = kLampNames[i];
    showEventMask();
    modemLines_.showmodstat();
}

void PortReadout::showEventMask() {
    if (uint32_t mask = 0; GetCommMask(connection_.hComPort, mask)) evtMask = mask;
    setAutoSizedText(lCommstr2_,
                     lCommstr2_->text().toStdString() + " evtmsk:" + intToHex(evtMask, 8));
}

}  // namespace vadrel::serial
