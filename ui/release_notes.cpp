#include "ui/release_notes.h"

/* Written as code page 1250 escapes, as the message catalogue is; the
   comment above each item gives it in plain letters. */

#define FRAME_LINE                                                                         \
    "----------------------------------------------------------------------------------" \
    "------------------------------------\r\n"

const char RELEASE_NOTES[] =
    FRAME_LINE
    "* Vantrell PL 1.1:\r\n"
    FRAME_LINE
    /* "1. Poprawia błędy związane z obsługą Force Feedback." */
    "1. Poprawia b\xB3\xEA" "dy zwi\xB9zane z obs\xB3ug\xB9 Force Feedback.\r\n"
    "\r\n"
    /* "2. Poprawia błąd powodujący trzaski podczas odtwarzania dźwięków na
       niektórych konfiguracjach MS Windows XP." */
    "2. Poprawia b\xB3\xB9" "d powoduj\xB9" "cy trzaski podczas odtwarzania d\x9Fwi\xEAk\xF3w "
    "na niekt\xF3rych konfiguracjach MS Windows XP.\r\n"
    FRAME_LINE
    "* Vantrell PL 1.0A:\r\n"
    FRAME_LINE
    /* "1. Poprawia błąd powodujący nieprawidłowe wyświetlanie czasów przejazdu
       odcinków specjalnych w trybie mistrzostw." */
    "1. Poprawia b\xB3\xB9" "d powoduj\xB9" "cy nieprawid\xB3owe wy\x9Cwietlanie czas\xF3w "
    "przejazdu odcink\xF3w specjalnych w trybie mistrzostw.\r\n"
    "\r\n"
    /* "2. Poprawia błąd blokujący efekty dźwiękowe oraz mowę pilota na
       niektórych konfiguracjach sprzętowych." */
    "2. Poprawia b\xB3\xB9" "d blokuj\xB9" "cy efekty d\x9Fwi\xEAkowe oraz mow\xEA pilota "
    "na niekt\xF3rych konfiguracjach sprz\xEAtowych.\r\n"
    FRAME_LINE;
