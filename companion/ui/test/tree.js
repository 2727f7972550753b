// Where the tests find the page tree the build staged (QV_UI_TREE), and
// the source folder of the page.
'use strict';
const path = require('node:path');

const sourceDir = path.resolve(__dirname, '..');
const treeDir = process.env.QV_UI_TREE ||
  path.resolve(sourceDir, '../../build/test/companion/ui/tree');
module.exports = { sourceDir, treeDir };
