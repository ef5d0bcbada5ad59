/*
 * Keeps X errors from ending the process; does nothing on Windows.
 */
#pragma once

void installXErrorHandler();
