// The bench's main form: "Start" times a compress/decompress round trip of
// raw.dat; "Stress" switches an endless loop of round trips on and off.
#pragma once

#include "Forms.h"
#include "ui_Main.h"

class TForm1 : public TForm, public Ui::TForm1 {
public:
    // Builds the form from Main.ui: Button1, Label1 to Label6, Button2.
    TForm1();

    // "Start": compresses raw.dat at level 3 into Ziped.dat, restores it into
    // UnZiped.dat and shows both times in seconds (Label1, Label2) and the
    // zlib version (Label3). An empty raw.dat changes nothing.
    void Button1Click(TObject* Sender);

    // "Stress": toggles StressEnabled and, when it becomes set, runs round
    // trips of raw.dat until a click nested in the loop clears it. The
    // caption shows the state. An empty raw.dat changes nothing.
    void Button2Click(TObject* Sender);
};

extern TForm1* Form1;

// Set while the stress loop is meant to run; shared by nested clicks.
extern bool StressEnabled;
