// The loading page and the app window in Debian's Chromium. The page is the one the built
// launcher hands to the browser: it is taken from what the stand-in Edge received under Wine.
// No request leaves this machine: every request is intercepted, and the host resolver fails
// any name that slips past.
//
// Environment: VELMORA_BUILD_DIR (a build of the windows preset), VELMORA_HOST,
// VELMORA_SCREENSHOTS (the folder the screenshots go to).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const buildDir = process.env.VELMORA_BUILD_DIR;
const startUrl = `https://${process.env.VELMORA_HOST}/?mobile=true`;
const screenshots = process.env.VELMORA_SCREENSHOTS;
const width = 970;
const height = 680;

const chromiumOptions = {
	executablePath: '/usr/bin/chromium',
	args: [
		'--no-sandbox', // as root
		'--disable-background-networking',
		'--disable-component-update',
		'--no-first-run',
		'--host-resolver-rules=MAP * ~NOTFOUND',
		'--test-type', // no warning bar about the switch above
	],
};

// What the launcher gave "Edge": its arguments after the program name.
function argumentsGivenToEdge() {
	const script = fileURLToPath(new URL('../wine/run-with-stand-in-edge', import.meta.url));
	const record = execFileSync(script, [buildDir], { encoding: 'utf8' }).trim();
	return readFileSync(record, 'utf8')
		.split('\n')
		.filter((line) => line.startsWith('arg='))
		.map((line) => line.slice('arg='.length));
}

// Answers startUrl with a small page (or with 204 No Content, which keeps the window where it
// is) and fails every other request; returns the list of requests seen, with their times.
async function interceptRequests(context, { startPage = true } = {}) {
	const requests = [];
	await context.route('**/*', (route) => {
		const url = route.request().url();
		requests.push({ url, at: Date.now() });
		if (url !== startUrl) {
			return route.abort();
		}
		return startPage
			? route.fulfill({ contentType: 'text/html', body: '<title>Velmora</title><p>The service</p>' })
			: route.fulfill({ status: 204 });
	});
	return requests;
}

let appArgs;
let loadingPageUrl;

// The page's bytes, as the URL carries them.
function loadingPageSource() {
	return Buffer.from(loadingPageUrl.slice('data:text/html;base64,'.length), 'base64').toString('utf8');
}

before(() => {
	appArgs = argumentsGivenToEdge();
	loadingPageUrl = appArgs.find((arg) => arg.startsWith('--app=')).slice('--app='.length);
	assert.match(loadingPageUrl, /^data:text\/html;base64,[A-Za-z0-9+/]+={0,2}$/);
	mkdirSync(screenshots, { recursive: true });
});

describe('the loading page, headless', () => {
	let browser;
	let page;

	before(async () => {
		browser = await chromium.launch(chromiumOptions);
		const context = await browser.newContext({ viewport: { width, height } });
		await interceptRequests(context, { startPage: false });
		page = await context.newPage();
		await page.goto(loadingPageUrl);
	});
	after(() => browser?.close());

	test('declares its charset and title, then its style and script, in that order', async () => {
		assert.equal(await page.title(), 'Loading...');
		assert.equal(await page.evaluate(() => document.characterSet), 'UTF-8');
		// As written: a parser would move elements that a page puts in the wrong place.
		const head = loadingPageSource().match(/<head>([\s\S]*)<\/head>/)[1];
		assert.deepEqual([...head.matchAll(/<(\w+)/g)].map((m) => m[1]), ['meta', 'title', 'style', 'script']);
		assert.deepEqual(await page.evaluate(() => [...document.head.children].map((e) => e.localName)),
			['meta', 'title', 'style', 'script']);
	});

	test('fills the viewport with a dark body that centres a column', async () => {
		const body = await page.evaluate(() => {
			const style = getComputedStyle(document.body);
			const box = document.body.getBoundingClientRect();
			return {
				box: [box.x, box.y, box.width, box.height],
				background: style.backgroundColor,
				color: style.color,
				font: style.fontFamily,
				layout: [style.display, style.flexDirection, style.justifyContent, style.alignItems, style.textAlign],
				spacing: [style.margin, style.padding],
			};
		});
		assert.deepEqual(body, {
			box: [0, 0, width, height],
			background: 'rgb(26, 27, 30)',
			color: 'rgb(154, 160, 166)', // #9aa0a6
			font: 'Arial, sans-serif',
			layout: ['flex', 'column', 'center', 'center', 'center'],
			spacing: ['0px', '0px'],
		});
	});

	test('draws a spinning 50 px ring, blue on top, 20 px above the status line', async () => {
		const ring = await page.evaluate(() => {
			const loader = document.querySelector('.loader');
			const style = getComputedStyle(loader);
			const [animation] = loader.getAnimations();
			const timing = animation.effect.getComputedTiming();
			return {
				size: [style.width, style.height, style.boxSizing],
				radius: style.borderRadius,
				borders: ['Top', 'Right', 'Bottom', 'Left'].map((side) => [
					style[`border${side}Width`], style[`border${side}Style`], style[`border${side}Color`]]),
				animation: {
					name: animation.animationName,
					running: animation.playState,
					duration: timing.duration,
					iterations: timing.iterations,
					easing: timing.easing,
					keyframes: animation.effect.getKeyframes().map((k) => [k.offset, k.transform]),
				},
			};
		});
		const grey = ['5px', 'solid', 'rgb(243, 243, 243)'];
		assert.deepEqual(ring, {
			size: ['50px', '50px', 'content-box'],
			radius: '50%',
			borders: [['5px', 'solid', 'rgb(52, 152, 219)'], grey, grey, grey],
			animation: {
				name: 'spin',
				running: 'running',
				duration: 1000,
				iterations: Infinity,
				easing: 'linear',
				keyframes: [[0, 'rotate(0deg)'], [1, 'rotate(360deg)']],
			},
		});
	});

	test('centres the ring and the status line, the ring 20 px above', async () => {
		// Layout boxes, not getBoundingClientRect: the ring is turning.
		const boxes = await page.evaluate(() =>
			['.loader', '.status'].map((selector) => {
				const e = document.querySelector(selector);
				return {
					top: e.offsetTop, bottom: e.offsetTop + e.offsetHeight,
					centre: e.offsetLeft + e.offsetWidth / 2, width: e.offsetWidth,
				};
			}));
		const [ring, status] = boxes;
		assert.equal(ring.width, 60); // 50 px inside a 5 px border
		assert.equal(status.top - ring.bottom, 20);
		assert.equal(ring.centre, width / 2);
		assert.ok(Math.abs(status.centre - width / 2) <= 1, `status centred at ${status.centre}`);
		assert.ok(Math.abs(ring.top - (height - status.bottom)) <= 1, 'column centred vertically');
	});

	test('says "Loading ..." in grey 18 px text', async () => {
		const status = await page.evaluate(() => {
			const element = document.querySelector('.status');
			const style = getComputedStyle(element);
			return [element.textContent, style.color, style.fontSize];
		});
		assert.deepEqual(status, ['Loading ...', 'rgb(85, 85, 85)', '18px']);
		await page.screenshot({ path: join(screenshots, 'loading-page.png') });
	});
});

// Generous for a two-second timer: a machine under any load gets there long before it.
const leaveWithin = 60000;

test('moves on to the start page after two seconds, having fetched nothing before', async () => {
	const browser = await chromium.launch(chromiumOptions);
	try {
		const context = await browser.newContext({ viewport: { width, height } });
		const requests = await interceptRequests(context);
		// The delay the page asks for is read where it asks, exactly; the wall clock can only
		// show that it does not leave early, since load makes a timer late, never early.
		await context.addInitScript(() => {
			const setTimeoutAsGiven = window.setTimeout;
			window.timersSet = [];
			window.setTimeout = (callback, delay, ...rest) => {
				window.timersSet.push(delay);
				return setTimeoutAsGiven(callback, delay, ...rest);
			};
		});
		const page = await context.newPage();
		await page.goto(loadingPageUrl);
		const [pageStart, timersSet] = await page.evaluate(() => [performance.timeOrigin, window.timersSet]);
		assert.deepEqual(timersSet, [2000]);
		await page.waitForURL(startUrl, { timeout: leaveWithin });

		assert.equal(page.url(), startUrl);
		assert.equal(requests[0].url, startUrl, 'the first request the page makes');
		// From the page's time origin, before its script ran; 10 ms for two processes' clocks.
		const elapsed = requests[0].at - pageStart;
		assert.ok(elapsed >= 1990, `redirected after ${elapsed} ms`);
		assert.equal(await page.title(), 'Velmora');
	} finally {
		await browser.close();
	}
});

test('opens a 970 by 680 app window on the loading page, then the start page', async () => {
	const profile = mkdtempSync(join(tmpdir(), 'velmora-profile-'));
	// The launcher's switches as Edge got them, but for the profile folder, which is this
	// test's own, and which Playwright passes as --user-data-dir.
	const switches = appArgs.filter((arg) => !arg.startsWith('--user-data-dir='));
	assert.deepEqual(switches.slice(1), [`--window-size=${width},${height}`, '--disable-features=msUndersideButton']);
	const context = await chromium.launchPersistentContext(profile, {
		...chromiumOptions,
		headless: false,
		viewport: null,
		args: [...chromiumOptions.args, ...switches],
	});
	try {
		const requests = await interceptRequests(context);
		const app = context.pages().find((p) => p.url().startsWith('data:text/html'))
			?? await context.waitForEvent('page', { predicate: (p) => p.url().startsWith('data:text/html') });
		await app.waitForLoadState();
		assert.equal(app.url(), loadingPageUrl);
		// An app window: the size asked for, shown without tabs or address bar ("standalone").
		const appWindow = await app.evaluate(() => [
			window.outerWidth, window.outerHeight, matchMedia('(display-mode: standalone)').matches]);
		assert.deepEqual(appWindow, [width, height, true]);
		// A screenshot of the whole X screen, so the window's own frame shows too, once the
		// window has painted.
		await app.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
		await app.waitForTimeout(300);
		execFileSync('import', ['-window', 'root', join(screenshots, 'app-window.png')]);

		await app.waitForURL(startUrl, { timeout: leaveWithin });
		assert.equal(await app.title(), 'Velmora');
		assert.equal(requests[0].url, startUrl);
	} finally {
		await context.close();
		rmSync(profile, { recursive: true, force: true });
	}
});
