#pragma once

#include <QString>
#include <QTemporaryDir>
#include <optional>

// A 64 MiB card image on tmpfs, attached as a loop device: an MBR with a FAT
// partition labelled "boot" that holds cmdline.txt and a Linux partition
// labelled "rootfs". Whatever happens in the test, the object unmounts and
// detaches what it attached, and nothing that another test attached.
class Testkarte {
  public:
    // Why cards cannot be made here (not root, no loop devices, a missing
    // tool); nothing when they can.
    static std::optional<QString> fehlt();

    Testkarte();
    ~Testkarte();
    Testkarte(const Testkarte&) = delete;
    Testkarte& operator=(const Testkarte&) = delete;

    // Attaches the image (read-only if asked, through `ueber`, a path that
    // leads to it, if given). False with a reason in fehler() otherwise.
    bool anhaengen(bool nurLesen = false, const QString& ueber = {});

    QString disk() const { return name; } // loop3
    QString geraet() const { return "/dev/" + name; }
    QString abbild() const { return datei; }
    QString ordner() const { return tmp.path(); }
    QString fehler() const { return grund; }
    // Still attached to our image (ejecting detaches it).
    bool angehaengt() const;

    // Writes another image over the attached disk, as the program writes a card.
    bool ueberschreibe(const QString& anderesAbbild);

    // The sfdisk script and file-system steps for an image of 64 MiB.
    static bool baue(const QString& datei, const QString& sfdisk, const QString& schritte,
                     QString& grund);

  private:
    QTemporaryDir tmp;
    QString datei;
    QString name;
    QString grund;

    void loese();
};

// Runs a shell command line; false with its output in `grund` when it fails.
bool shell(const QString& befehl, QString& grund);
