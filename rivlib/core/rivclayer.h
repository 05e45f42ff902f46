// Everything of the storage library's C layer in one include.
#pragma once

#include "ApiMethod.h"
#include "ApiParameter.h"
#include "RivDebug.h"
#include "RivEnums.h"
#include "RivRequests.h"
#include "RivStatus.h"
#include "RivTree.h"
#include "RivValues.h"
#include "RivlibC.h"
#include "Ses2Enclosure.h"
#include "SimpleXmlParser.h"
#include "StorObjectC.h"
#include "TfiReader.h"
#include "VStream.h"
#include "XmlWriterC.h"
