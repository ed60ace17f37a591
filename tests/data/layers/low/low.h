/*
 * Declares low() for the mid, stray and top layers to include.
 */
#pragma once

int low();
