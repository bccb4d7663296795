/* The control: a program that imports winmm.dll as morquill-send once did.
   Beside the planted DLL it must load it, or the bundle test proves nothing. */
#include <windows.h>
#include <mmsystem.h>

int main(void) { return timeBeginPeriod(1) == TIMERR_NOERROR ? 0 : 1; }
