/* The USB digital I/O library, as the recorder's "usbdio" board kind calls
 * it: one device with 16 digital inputs, 16 digital outputs and an RS-485
 * transmitter, opened and closed as a whole.
 *
 * This build simulates the device. Its state lives in the control folder
 * "<root>/usbdio/", which tests and people drive and read with plain text
 * files:
 *   read:    din0 .. din15 (read on every input poll; "1" = input on, a
 *            missing file or "0" = off)
 *   written: open ("1" / "0"), dout0 .. dout15 ("0" / "1"), rs485speed (the
 *            setup arguments: "<speed code> <mode> <bytes> <bytes>"),
 *            rs485.log (one line per send: the bytes in upper-case hex,
 *            separated by blanks)
 * Each file is written whole, so that a reader never sees half of a write.
 * Writes are best effort: a control folder that cannot be written does not
 * fail a call.
 *
 * The inputs, the outputs and the RS-485 calls need the device open. The
 * RS-485 setup is kept by the device across a close and an open (only a
 * reset of the simulation forgets it); sending needs it.
 *
 * Threads: every function may be called from any thread at the same time;
 * none of them waits for anything but the control files.
 */
#ifndef TAVEL_PLATFORM_USBDIO_USBDIO_H
#define TAVEL_PLATFORM_USBDIO_USBDIO_H

#include <stdint.h>

/* Result codes of the dw_ functions. */
#define USBDIO_SUCCESS 0u
#define USBDIO_ERROR_NOT_OPEN 1u   /* the device is not open */
#define USBDIO_ERROR_ARGUMENT 2u   /* a speed code out of range, a null pointer, too many bytes */
#define USBDIO_ERROR_NO_SETUP 3u   /* a send before the RS-485 setup */

/* RS-485 speed codes of dw_InitUSBRSXXXSetup: 1 .. 5 = 2400, 4800, 9600,
 * 19200, 28800 bps. */
#define USBDIO_SPEED_MIN 1u
#define USBDIO_SPEED_MAX 5u
/* The most bytes one dw_SendUSBTXCommand takes. */
#define USBDIO_TX_MAX 1024u

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when the device is open. */
uint32_t bl_IsUSBDeviceOpen(void);
/* Opens the device (opening an open device succeeds and changes nothing). */
uint32_t dw_OpenUSBDIO(void);
/* Closes the device; closing a closed device succeeds. */
uint32_t dw_CloseUSBDIO(void);
/* The 16 inputs: bit i is input i. 0 when the device is not open. */
uint16_t w_GetUSBDIStatus(void);
/* Sets the 16 outputs: bit i set switches output i on (bits 16 and up are
 * ignored). */
uint32_t dw_SetUSBDOStatus(uint32_t mask);
/* Sets up the RS-485 transmitter: speed code 1 .. 5, a mode (the recorder
 * sends 1) and the protocol's packet size twice (send and receive). */
uint32_t dw_InitUSBRSXXXSetup(uint32_t speedCode, uint32_t mode, uint32_t sendBytes, uint32_t receiveBytes);
/* Sends `count` bytes (at most USBDIO_TX_MAX) on the RS-485 line. */
uint32_t dw_SendUSBTXCommand(const uint8_t* bytes, uint32_t count);

/* Simulation only: where the control folder lives, "<directory>/usbdio"
 * (default "sim" relative to the working directory; null or empty means
 * that default). Also resets the device to its state at start-up: closed,
 * no RS-485 setup, outputs not yet written. */
void USBDIO_SimSetControlRoot(const char* directory);

#ifdef __cplusplus
}
#endif

#endif
