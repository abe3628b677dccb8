// Drawings as pictures: the templates and illustrations, their panels, and
// the PNG a saved drawing becomes.
export { parseExpression } from './expression';
export { templateShapes, numberText, type DiagramShape, type Diagram } from './templates';
export { drawingTitle, drawingFileName, type Drawing } from './names';
export { renderDrawingPng, imageSize } from './render';
export { DiagramPanel, IllustrationPanel, TITLE_BAR } from './Panels';
