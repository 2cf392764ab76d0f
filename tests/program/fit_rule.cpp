// The viewer's fit for the desktop tests, from what they measured of the
// desktop: prints the display size "W*H" of a picture on a screen with the
// given work area and the window manager's frame.
// Arguments: SCREEN_W SCREEN_H  WORK_X WORK_Y WORK_W WORK_H
//            FRAME_LEFT FRAME_RIGHT FRAME_TOP FRAME_BOTTOM  PICTURE_W PICTURE_H
//            [assumed|told [BUTTON_ROW]]  (the frame is the program's
//            assumption, not told; the device rows of the buttons, 25 unless given)
#include "viewer/fitsize.h"
#include "viewer/placement.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const bool told = argc == 13 || (argc > 13 && std::strcmp(argv[13], "told") == 0);
    if (argc < 13 || argc > 15 || !(told || std::strcmp(argv[13], "assumed") == 0)) {
        std::fprintf(stderr, "usage: fit_rule SW SH WX WY WW WH FL FR FT FB PW PH [assumed|told [BUTTON_ROW]]\n");
        return 2;
    }
    int v[12];
    for (int i = 0; i < 12; ++i) v[i] = std::atoi(argv[i + 1]);
    const int buttonRow = argc == 15 ? std::atoi(argv[14]) : viewer::buttonRowPx;
    const QSize area = viewer::fitAreaOn({v[0], v[1]}, {v[2], v[3], v[4], v[5]}, {v[6], v[8], v[7], v[9]}, told,
                                           buttonRow);
    const viewer::FitSize fit = viewer::fitsize(v[10], v[11], area.height(), area.width(), true);
    std::printf("%d*%d\n", fit.width, fit.height);
    return 0;
}
