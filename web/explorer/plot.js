// Plots drawn on a canvas: axes with ticks, lines, markers and shaded images.
// The values drawn are the engine's; this file only maps them to pixels and
// picks the tick marks of the axes.
"use strict";

var Plot = (function () {
  var MARGIN = { left: 58, right: 14, top: 12, bottom: 40 };

  // Tick marks at 1, 2 or 5 times a power of ten, about `count` of them.
  function ticks(low, high, count) {
    if (!(high > low)) return [low];
    var raw = (high - low) / count;
    var power = Math.pow(10, Math.floor(Math.log10(raw)));
    var unit = raw / power;
    var step = (unit < 1.5 ? 1 : unit < 3.5 ? 2 : unit < 7.5 ? 5 : 10) * power;
    var digits = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
    var result = [];
    for (var k = Math.ceil(low / step - 1e-9); k * step <= high + step * 1e-9; ++k) {
      result.push({ at: k * step, text: (k * step).toFixed(digits) });
    }
    return result;
  }

  function Plot(canvas, options) {
    this.canvas = canvas;
    this.xLabel = options.xLabel || "";
    this.yLabel = options.yLabel || "";
    this.xRange = [0, 1];
    this.yRange = [0, 1];
    this.resize();
  }

  // The backing store follows the canvas's CSS size and the screen's pixel ratio.
  Plot.prototype.resize = function () {
    var ratio = window.devicePixelRatio || 1;
    var width = this.canvas.clientWidth || this.canvas.width;
    var height = this.canvas.clientHeight || this.canvas.height;
    if (this.canvas.width !== Math.round(width * ratio) || this.canvas.height !== Math.round(height * ratio)) {
      this.canvas.width = Math.round(width * ratio);
      this.canvas.height = Math.round(height * ratio);
    }
    this.width = width;
    this.height = height;
    this.ratio = ratio;
    this.context = this.canvas.getContext("2d");
    this.context.setTransform(ratio, 0, 0, ratio, 0, 0);
  };

  Plot.prototype.setRange = function (xLow, xHigh, yLow, yHigh) {
    this.xRange = [xLow, xHigh];
    this.yRange = [yLow, yHigh];
  };

  Plot.prototype.px = function (x) {
    var inner = this.width - MARGIN.left - MARGIN.right;
    return MARGIN.left + (x - this.xRange[0]) / (this.xRange[1] - this.xRange[0]) * inner;
  };

  Plot.prototype.py = function (y) {
    var inner = this.height - MARGIN.top - MARGIN.bottom;
    return MARGIN.top + (this.yRange[1] - y) / (this.yRange[1] - this.yRange[0]) * inner;
  };

  // From a pixel of the plot area back to the axes' coordinates (for clicks).
  Plot.prototype.fromPixel = function (px, py) {
    var innerX = this.width - MARGIN.left - MARGIN.right;
    var innerY = this.height - MARGIN.top - MARGIN.bottom;
    return {
      x: this.xRange[0] + (px - MARGIN.left) / innerX * (this.xRange[1] - this.xRange[0]),
      y: this.yRange[1] - (py - MARGIN.top) / innerY * (this.yRange[1] - this.yRange[0]),
      inside: px >= MARGIN.left && px <= this.width - MARGIN.right &&
              py >= MARGIN.top && py <= this.height - MARGIN.bottom
    };
  };

  Plot.prototype.clear = function () {
    var c = this.context;
    c.save();
    c.setTransform(1, 0, 0, 1, 0, 0);
    c.fillStyle = "#ffffff";
    c.fillRect(0, 0, this.canvas.width, this.canvas.height);
    c.restore();
  };

  Plot.prototype.axes = function () {
    var c = this.context;
    var left = MARGIN.left, right = this.width - MARGIN.right;
    var top = MARGIN.top, bottom = this.height - MARGIN.bottom;
    c.save();
    c.strokeStyle = "#e4e4e4";
    c.fillStyle = "#333333";
    c.lineWidth = 1;
    c.font = "12px sans-serif";
    c.textAlign = "center";
    c.textBaseline = "top";
    var self = this;
    ticks(this.xRange[0], this.xRange[1], 6).forEach(function (tick) {
      var x = Math.round(self.px(tick.at)) + 0.5;
      c.beginPath(); c.moveTo(x, top); c.lineTo(x, bottom); c.stroke();
      c.fillText(tick.text, x, bottom + 4);
    });
    c.textAlign = "right";
    c.textBaseline = "middle";
    ticks(this.yRange[0], this.yRange[1], 5).forEach(function (tick) {
      var y = Math.round(self.py(tick.at)) + 0.5;
      c.beginPath(); c.moveTo(left, y); c.lineTo(right, y); c.stroke();
      c.fillText(tick.text, left - 5, y);
    });
    c.strokeStyle = "#555555";
    c.strokeRect(left + 0.5, top + 0.5, right - left, bottom - top);
    c.textAlign = "center";
    c.textBaseline = "bottom";
    c.fillText(this.xLabel, (left + right) / 2, this.height - 2);
    c.translate(12, (top + bottom) / 2);
    c.rotate(-Math.PI / 2);
    c.textBaseline = "middle";
    c.fillText(this.yLabel, 0, 0);
    c.restore();
  };

  // Everything drawn inside the plot area is clipped to it.
  Plot.prototype.clipped = function (draw) {
    var c = this.context;
    c.save();
    c.beginPath();
    c.rect(MARGIN.left, MARGIN.top, this.width - MARGIN.left - MARGIN.right,
           this.height - MARGIN.top - MARGIN.bottom);
    c.clip();
    draw(c);
    c.restore();
  };

  // A polyline through (xs[i], ys[i]); non-finite points break it.
  Plot.prototype.line = function (xs, ys, style) {
    var self = this;
    this.clipped(function (c) {
      c.strokeStyle = style.color || "#1f5fa8";
      c.lineWidth = style.width || 1.5;
      c.setLineDash(style.dash || []);
      c.beginPath();
      var open = false;
      for (var i = 0; i < xs.length; ++i) {
        var x = xs[i], y = ys[i];
        if (!isFinite(x) || !isFinite(y)) { open = false; continue; }
        var X = self.px(x), Y = self.py(Math.max(Math.min(y, 1e300), -1e300));
        if (open) c.lineTo(X, Y); else c.moveTo(X, Y);
        open = true;
      }
      c.stroke();
    });
  };

  // A marker: filled (a stable state), open (an unstable one) or a ring.
  Plot.prototype.marker = function (x, y, style) {
    var self = this;
    this.clipped(function (c) {
      c.beginPath();
      c.arc(self.px(x), self.py(y), style.radius || 5, 0, 2 * Math.PI);
      c.lineWidth = 2;
      c.strokeStyle = style.color || "#000000";
      c.fillStyle = style.filled ? (style.color || "#000000") : "#ffffff";
      c.fill();
      c.stroke();
    });
  };

  Plot.prototype.vline = function (x, style) {
    this.line([x, x], [this.yRange[0], this.yRange[1]], style);
  };

  Plot.prototype.hline = function (y, style) {
    this.line([this.xRange[0], this.xRange[1]], [y, y], style);
  };

  // Bars from 0 to heights[i] centred on xs[i], each `width` wide.
  Plot.prototype.bars = function (xs, heights, width, color) {
    var self = this;
    this.clipped(function (c) {
      c.fillStyle = color;
      for (var i = 0; i < xs.length; ++i) {
        if (!(heights[i] > 0)) continue;
        var x0 = self.px(xs[i] - width / 2), x1 = self.px(xs[i] + width / 2);
        var y0 = self.py(0), y1 = self.py(heights[i]);
        c.fillRect(x0, y1, Math.max(1, x1 - x0), y0 - y1);
      }
    });
  };

  // An image of columns x rows cells over the whole plot area, row 0 at the
  // bottom; colour(index) gives [r, g, b] of cell index = row * columns + column.
  Plot.prototype.cells = function (columns, rows, colour) {
    var image = this.cellImage;
    if (!image || image.width !== columns || image.height !== rows) {
      image = this.cellImage = document.createElement("canvas");
      image.width = columns;
      image.height = rows;
    }
    var context = image.getContext("2d");
    var data = context.createImageData(columns, rows);
    for (var row = 0; row < rows; ++row) {
      for (var column = 0; column < columns; ++column) {
        var rgb = colour(row * columns + column);
        var at = ((rows - 1 - row) * columns + column) * 4;
        data.data[at] = rgb[0]; data.data[at + 1] = rgb[1]; data.data[at + 2] = rgb[2];
        data.data[at + 3] = 255;
      }
    }
    context.putImageData(data, 0, 0);
  };

  Plot.prototype.drawCells = function () {
    if (!this.cellImage) return;
    var c = this.context;
    c.save();
    c.imageSmoothingEnabled = false;
    c.drawImage(this.cellImage, MARGIN.left, MARGIN.top, this.width - MARGIN.left - MARGIN.right,
                this.height - MARGIN.top - MARGIN.bottom);
    c.restore();
  };

  Plot.prototype.text = function (x, y, text, color) {
    var c = this.context;
    c.save();
    c.font = "12px sans-serif";
    c.fillStyle = color || "#000000";
    c.textBaseline = "bottom";
    c.fillText(text, this.px(x) + 6, this.py(y) - 4);
    c.restore();
  };

  Plot.ticks = ticks;
  return Plot;
})();
