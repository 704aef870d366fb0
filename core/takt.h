#pragma once

#include <functional>

// Waits and time limits of the jobs and their tools. The defaults are the
// product's; tests pass shorter ones instead of sleeping through them.
struct Takt {
    double datenFrist = 60;      // seconds an HTTP transfer may wait for data
    double listenFrist = 120;    // seconds the device list may take as a whole
    double kopfFrist = 30;       // seconds until a download's response head is in
    double versuchsPause = 4;    // between whole-download attempts
    double stueckPause = 2;      // between attempts of one download piece
    double partitionsPause = 1;  // between looks for the mounted boot partition
    int partitionsVersuche = 20; // looks for the boot partition before giving up
    double auswurfPause = 1;     // before ejecting a finished card
    double aushaengePause = 2;   // before the forced unmount
    double ausgabeNachlauf = 5; // output of an ended program may still come (a grandchild holds it)
    double entpackerEnde = 10;  // the end of a stream waits this long for its decoder
    double nachfrist = 3;       // a program asked to end gets this long before its group is killed

    // Lyra boards
    double lyraSuchPause = 3;       // between looks for a board
    int lyraSuchVersuche = 20;      // looks before giving up
    int lyraSuchHinweis = 6;        // the look at which the replug hint appears
    double lyraBlickPause = 5;      // between reads of the board's status
    double lyraFrist = 2400;        // how long the installation is followed
    double lyraNetzPruefung = 90;   // waiting without activity before the route is asked
    double lyraServerFrist = 600;   // waiting with a route before giving up on the server
    double lyraMinute = 60;         // one minute of the step's age shown to the user
    double lyraLoaderPause = 2;     // between looks for the board in loader mode
    int lyraLoaderVersuche = 30;    // looks for loader mode before giving up
    double lyraEntpackPause = 0.3;  // between progress reports while unpacking
    double lyraSchaetzPause = 2;    // between estimated flash percentages
    double lyraSchaetzDauer = 160;  // what a whole flash is assumed to take
    double lyraFlashFrist = 1800;   // how long the flash may run
    double lyraListenFrist = 20;    // how long upgrade_tool may take to list the devices
    double lyraNeustartPause = 5;   // between looks for the restarted board
    double lyraNeustartFrist = 180; // how long the restarted board is awaited
};

namespace Kern {

// Sleeps `sekunden` in short slices, asking `aufhoeren` before each; false
// when it ended the wait early. Every wait of a job goes through here so a
// cancel is seen within a tenth of a second.
bool ruhe(double sekunden, const std::function<bool()>& aufhoeren);

} // namespace Kern
