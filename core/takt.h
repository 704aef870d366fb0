#pragma once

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
};
