/*
 * Declares the core library's one function, which desktop code calls.
 */
#pragma once

int coreValue();
