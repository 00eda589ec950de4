/*
 * Starts the windowed program, answering --version and --help on standard output first so that
 * neither needs a display or a window. Only when neither is given is the QApplication built, and
 * RunKrallix runs the program with the widget user interface.
 */
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "gui/programrun.h"
#include "gui/widgetuserinterface.h"
#include "util/textutil.h"

namespace {

// --version and --help are answered before any window (and any display) is needed.
bool answeredOnTheConsole(int argc, char* argv[]) {
    // The first of these arguments decides and ends the scan; any other argument is left for the
    // program run.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("krallix %s\n", qPrintable(AppVersionStr(1)));
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(
                "Aufruf: krallix [SEITEN-URL ...]\n"
                "Krallix sammelt die Bilder von Web-Seiten und lädt sie in einen Ordner.\n"
                "Jede SEITEN-URL wird wie eine abgelegte Adresse gelesen (mehrere nacheinander);\n"
                "auch krallix:SEITEN-URL, wie es ein Lesezeichen schickt. Läuft Krallix schon,\n"
                "gehen die Adressen an das laufende Fenster, und dieser Start endet sofort.\n"
                "  --version  zeigt die Version\n"
                "  --help     zeigt diese Hilfe\n"
                "Auf der Befehlszeile ohne Fenster: krallix-cli --help\n",
                stdout);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Answered on the console: exit status 0 without ever creating the QApplication.
    if (answeredOnTheConsole(argc, argv)) return 0;
    QApplication app(argc, argv);
    WidgetUserInterface widgets;
    return RunKrallix(app, widgets);
}
