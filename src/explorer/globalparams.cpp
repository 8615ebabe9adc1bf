/*
 * Gives the header's extern record its one definition, with all strings starting null.
 */
#include "explorer/globalparams.h"

TGlobalParams GlobalParams;
