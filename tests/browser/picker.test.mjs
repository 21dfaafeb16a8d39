// The model picker as a user works it: name a server, list its models, choose one and
// land on the full console page; a server that is not there gives the red error.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  MORVEK_URL, RED, Session, colorOf, expectText, expectTextMatch, freePort, openSection, openStartPage,
  screenshot, textsOf,
} from './lib/harness.mjs';

// The demo models of the fake, in the order it lists them.
const MODELS = ['mistral:7b', 'llama3:8b', 'qwen2.5-coder:1.5b'];
const SECTION_LABELS = ['Статистика', 'Задачи', 'AI_NOTES.md', 'LLM Console', 'LLM Models', 'LLM History'];

async function listModels(page, host) {
  await openSection(page, 'LLM Models', 'Подключение к Ollama');
  await page.locator('#content input[name="host"]').fill(host);
  await page.getByRole('button', { name: 'Получить модели', exact: true }).click();
}

describe('the model picker', () => {
  let s;
  before(async () => { s = await Session.start({ fake: true }); });
  after(() => s?.close());

  it('lists the models of the typed server and lands on the full console page of the chosen one',
     { timeout: 30_000 }, () => s.run('picker-choose', async (page) => {
    const chosen = MODELS[2];
    await openStartPage(page);
    await listModels(page, s.fake.url);
    await expectText(page, '#content h2', `Модели на ${s.fake.url}`);
    assert.deepEqual(await textsOf(page, '#content select[name="model"] option'), MODELS);
    assert.equal(await page.locator('#content select[name="model"]').inputValue(), MODELS[0],
                 'the first model is not the one offered');
    await screenshot(page, 'picker-1-models');

    await page.locator('#content select[name="model"]').selectOption(chosen);
    const selected = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/llm/select');
    await page.getByRole('button', { name: 'Выбрать', exact: true }).click();
    const res = await selected;
    assert.equal(res.headers()['hx-redirect'], '/api/llm/console',
                 'the selection did not answer htmx with a redirect');
    await page.waitForURL(`${MORVEK_URL}/api/llm/console`);

    await expectText(page, 'title', 'LLM Console');
    await expectText(page, '#content h2', 'LLM Console');
    await expectText(page, '#content p strong', chosen);
    assert.deepEqual(await textsOf(page, '#top-bar button'), SECTION_LABELS);
    await expectText(page, '#model-badge', `Ollama: online Модель: ${chosen}`, { squash: true });
    await screenshot(page, 'picker-2-console-page');
  }));

  it('shows the red connection error for a server that is not there', { timeout: 30_000 },
     () => s.run('picker-bad-address', async (page) => {
    const nowhere = `http://127.0.0.1:${await freePort()}`;
    await openStartPage(page);
    await listModels(page, nowhere);
    const line = await expectTextMatch(page, '#content p', /^Ошибка подключения: /);
    assert.ok(line.startsWith(`Ошибка подключения: ошибка запроса к ${nowhere}/api/tags: `) && line.length > 60,
              `the error does not name the address and the cause: ${JSON.stringify(line)}`);
    assert.equal(await colorOf(page, '#content p'), RED);
    await screenshot(page, 'picker-3-bad-address');
  }));
});
