/*
 * Declares top(), the one function that main includes and calls.
 */
#pragma once

int top();
